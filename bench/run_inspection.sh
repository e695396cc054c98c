#!/usr/bin/env bash
# Builds the media inspection benchmark with the release preset and runs it:
# profile_media, the rich probe and resize_image next to file --mime-type,
# ffprobe and vipsthumbnail on the same files, ending with a table of
# per-call times and tool/library ratios.
#
#   bash bench/run_inspection.sh                # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_inspection.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/release}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

for tool in file ffprobe ffmpeg vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target vexo_bench_inspection
"$build/bench/vexo_bench_inspection" --benchmark_min_time=0.3 "$@"
