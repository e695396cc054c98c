#!/usr/bin/env bash
# Peak resident memory of resize_image to 128x128 on thin PNGs (1x6000,
# 6000x1 RGBA, 1x10000, 10000x1) and on a 10000x10000 RGBA16 PNG of under a
# megabyte, and of encode("PNG") of that bomb and of its 8-bit twin (which is
# at the byte limit of a whole decode): each case runs in a process of its
# own, which prints its outcome, time and peak memory.
#
#   bash bench/run_image_resize_memory.sh        # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build vexo_bench_image_resize_memory
bin="$build/bench/vexo_bench_image_resize_memory"
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
"$bin" make "$fixtures"
for name in thin_1x6000 thin_6000x1_rgba thin_1x10000 thin_10000x1 bomb_10000x10000_rgba16 \
  bomb_10000x10000_rgba8; do
  "$bin" resize "$fixtures/$name.png" 128 128
done
for name in bomb_10000x10000_rgba16 bomb_10000x10000_rgba8; do
  "$bin" encode "$fixtures/$name.png" PNG
done
