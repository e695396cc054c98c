#!/bin/sh
# Builds the release preset's audio benchmark and runs its three comparisons.
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target vexo_bench_audio_utils
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bin=build/release/bench/vexo_bench_audio_utils
"$bin" flac "$dir"
"$bin" base64 "$dir"
"$bin" make60 "$dir"
"$bin" rss "$dir"
