#!/usr/bin/env bash
# Builds the routing benchmark with the release preset (and the loopback
# fakes) and runs it: one semantic routing decision in memory, through the
# Elasticsearch fake, and with the image embedded by the loopback embed fake;
# then the one-off preparation of each.
#
#   bash bench/run_router.sh                # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_router.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build --with-tests vexo_bench_router
"$build/bench/vexo_bench_router" --benchmark_min_time=0.3 "$@"
