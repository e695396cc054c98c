#!/usr/bin/env bash
# Builds the bad-input stress program with the release preset and runs
# VEXO_STRESS_PROCESSES copies at once (default 4), each running every damaged
# input (bench/../testing/media_fixtures.h, damaged_media: ten fixture kinds,
# the audio-only MP4, MOV, WebM and Matroska files among them, each cut at
# every 5 % from 5 % to 95 %) through every GStreamer processor
# VEXO_STRESS_ROUNDS times (default 200) with a time limit
# of VEXO_STRESS_TIMEOUT seconds (default 30). Prints the outcomes per
# processor and input with their count and slowest call, then the number of
# time-outs; the exit status is 1 when there was one.
#
#   bash bench/run_gst_bad_inputs.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools python3
bench_build vexo_bench_gst_bad_inputs >/dev/null
bin="$build/bench/vexo_bench_gst_bad_inputs"
processes="${VEXO_STRESS_PROCESSES:-4}"
rounds="${VEXO_STRESS_ROUNDS:-200}"
timeout="${VEXO_STRESS_TIMEOUT:-30}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

"$bin" fixtures >/dev/null  # made once, before the copies share them
pids=()
for i in $(seq "$processes"); do
  "$bin" "$rounds" "$timeout" >"$out/runs.$i" 2>"$out/log.$i" &
  pids+=("$!")
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
if [ "$failed" -ne 0 ]; then
  tail -n 20 "$out"/log.* >&2
  echo "a stress process failed" >&2
  exit 1
fi

python3 - "$processes" "$rounds" "$timeout" "$out"/runs.* <<'PY'
import collections, sys
processes, rounds, timeout, files = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
counts, slowest = collections.Counter(), collections.defaultdict(float)
for name in files:
    for line in open(name):
        processor, label, outcome, seconds = line.rstrip("\n").split("\t")
        key = (processor, label, outcome)
        counts[key] += 1
        slowest[key] = max(slowest[key], float(seconds))
print(f"{processes} processes x {rounds} rounds, time limit {timeout} s")
print(f"{'processor':<30}{'input':<32}{'outcome':<30}{'calls':>7}{'slowest s':>11}")
for key in sorted(counts):
    print(f"{key[0]:<30}{key[1]:<32}{key[2]:<30}{counts[key]:>7}{slowest[key]:>11.3f}")
timeouts = sum(n for k, n in counts.items() if k[2] == "MediaOperationTimeoutError")
print(f"calls: {sum(counts.values())}  time-outs: {timeouts}")
sys.exit(1 if timeouts else 0)
PY
