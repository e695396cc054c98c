#!/usr/bin/env bash
# Builds the worker-pool benchmark with the release preset and runs it: under
# a pool whose every thread runs a 150 ms job with as many again queued, the
# time from cancelling a queued call to the end of its caller (asyncify,
# run_on_worker_pool with a cancellation hook, the GStreamer worker).
#
#   bash bench/run_worker_pool.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build vexo_bench_worker_pool
"$build/bench/vexo_bench_worker_pool" "$@"
