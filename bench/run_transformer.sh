#!/usr/bin/env bash
# Builds the modality transformer benchmark with the release preset (and the
# loopback fakes) and runs it: transform() of the standard image transformer
# against its captioner's convert() alone, both with instant fakes, and
# semantic routing over the 13 image routes in memory against routing through
# the loopback Elasticsearch, side by side in one run.
#
#   bash bench/run_transformer.sh [--benchmark_min_time=0.5]
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build --with-tests vexo_bench_transformer >/dev/null
"$build/bench/vexo_bench_transformer" "$@" 2>/dev/null
