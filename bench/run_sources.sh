#!/usr/bin/env bash
# Builds the media-source benchmark with the release preset and runs it:
# get_media_binary on 1 MB and 20 MB PNG inputs given as raw bytes, base64
# text and a loopback HTTP URL, next to base64 -d and curl on the same bytes,
# ending with a table of per-call times and library/tool ratios.
#
#   bash bench/run_sources.sh                # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_sources.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools base64 curl
bench_build vexo_bench_sources
"$build/bench/vexo_bench_sources" --benchmark_min_time=0.3 "$@"
