#!/usr/bin/env bash
# Builds the redaction benchmark with the release preset, runs it, runs the
# same patterns through Python's re on the same inputs, and prints MB/s for
# both (the best of five alternating rounds each) and their ratio per input.
#
#   bash bench/run_redaction.sh            # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_redaction.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build vexo_bench_redaction

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/vexo_bench_redaction" --dump_inputs="$work" --benchmark_filter=none >/dev/null
python3 "$root/bench/redaction_compare.py" --inputs "$work" \
  --cpp-bench "$build/bench/vexo_bench_redaction"
