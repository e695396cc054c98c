#!/usr/bin/env bash
# Builds the media-source benchmark with the release preset and runs it:
# get_media_binary on 1 MB and 20 MB PNG inputs given as raw bytes, base64
# text and a loopback HTTP URL, next to base64 -d and curl on the same bytes,
# ending with a table of per-call times and library/tool ratios.
#
#   bash bench/run_sources.sh                # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_sources.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/release}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

for tool in base64 curl; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cd "$root"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target vexo_bench_sources
"$build/bench/vexo_bench_sources" --benchmark_min_time=0.3 "$@"
