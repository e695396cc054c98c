#!/usr/bin/env bash
# Builds the release preset's audio benchmark and runs its comparisons.
#
#   bash bench/run_audio_utils.sh            # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build vexo_bench_audio_utils
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bin="$build/bench/vexo_bench_audio_utils"
"$bin" flac "$dir"
"$bin" base64 "$dir"
"$bin" make60 "$dir"
"$bin" rss "$dir"
"$bin" duration "$dir"
