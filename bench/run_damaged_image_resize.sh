#!/usr/bin/env bash
# Resizes the damaged 86-byte JPEG that once aborted libvips, and random
# mutations of it and of a valid JPEG, many thousands of times in one process
# built with AddressSanitizer and UBSan (the resize test of
# utils/image_utils_test.cc, with its run count raised). Every run must end in
# a resized image or the codec's decoding error: no abort, no sanitizer report.
#
#   bash bench/run_damaged_image_resize.sh [runs]   # default 50000 of each
#                                                   # build folder: build/asan-images
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init build/asan-images
runs="${1:-50000}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-g1 -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j "${VEXO_BENCH_JOBS:-3}" --target vexo_mm_image_utils_test
log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$(date +%s)
status=0
VEXO_DAMAGED_IMAGE_RUNS="$runs" ASAN_OPTIONS="abort_on_error=1:detect_leaks=0" \
  "$build/vexo_multimodal/vexo_mm_image_utils_test" \
  --gtest_filter='ResizeImageTest.DamagedJpegsRaiseTheCodecErrorAndNeverAbort' >"$log" 2>&1 || status=$?
elapsed=$(( $(date +%s) - start ))
# The test's verdict and anything the sanitizers or libvips said in earnest.
grep -E '^\[ *(OK|FAILED|PASSED) *\]|Failure|Sanitizer|runtime error|Bail out|ERROR' "$log" || true
echo "runs of each kind: $runs; exit status: $status; elapsed: ${elapsed} s"
exit "$status"
