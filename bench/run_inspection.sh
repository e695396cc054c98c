#!/usr/bin/env bash
# Builds the media inspection benchmark with the release preset and runs it:
# profile_media, the rich probe and resize_image next to file --mime-type,
# ffprobe and vipsthumbnail on the same files, ending with a table of
# per-call times and tool/library ratios.
#
#   bash bench/run_inspection.sh                # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_inspection.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools file ffprobe ffmpeg vipsthumbnail
bench_build vexo_bench_inspection
"$build/bench/vexo_bench_inspection" --benchmark_min_time=0.3 "$@"
