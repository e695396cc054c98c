#!/usr/bin/env bash
# Builds the cloud speech-engine benchmark with the release preset (test
# helpers on, for the loopback fakes) and runs it: Google Cloud 30 s inline and
# 120 s staged, Prosa complete at the first poll, next to curl sending the
# same requests and ffmpeg making the same mono FLAC.
#
#   bash bench/run_cloud_speech.sh              # build folder: build/release
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/release}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
for tool in curl ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
cd "$root"
cmake --preset release -B "$build" -DVEXO_BUILD_TESTS=ON -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target vexo_bench_cloud_speech
"$build/bench/vexo_bench_cloud_speech" "$@"
