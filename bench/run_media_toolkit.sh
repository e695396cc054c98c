#!/usr/bin/env bash
# Builds the media toolkit benchmark with the release preset and runs it,
# then times Python's fnmatch.fnmatchcase and re.fullmatch (patterns compiled
# once, as fnmatch caches them) on the same five patterns and the same MIME
# type, and prints all figures in one table.
#
#   bash bench/run_media_toolkit.sh          # build folder: build/release
#   VEXO_BENCH_BUILD_DIR=/tmp/b bash bench/run_media_toolkit.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_build vexo_bench_media_toolkit

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/vexo_bench_media_toolkit" --benchmark_format=json \
  --benchmark_min_time=0.3 >"$work/cpp.json"
python3 - "$work/cpp.json" <<'PY'
import fnmatch, json, re, sys, timeit

patterns = ["image/*", "audio/*", "text/*", "application/*", "video/*"]
mime = 'video/mp4; codecs="avc1.42E01E"'

def any_fnmatch():
    for p in patterns:
        if fnmatch.fnmatchcase(mime, p):
            return True
    return False

compiled = [re.compile(fnmatch.translate(p)) for p in patterns]
def any_fullmatch():
    for c in compiled:
        if c.fullmatch(mime):
            return True
    return False

def per_call_ns(fn):
    n = 200000
    best = min(timeit.repeat(fn, number=n, repeat=5))
    return best / n * 1e9

rows = []
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    rows.append((b["name"], b["real_time"], b["time_unit"]))
rows.append(("python fnmatch.fnmatchcase x5", per_call_ns(any_fnmatch), "ns"))
rows.append(("python re.fullmatch x5", per_call_ns(any_fullmatch), "ns"))
width = max(len(r[0]) for r in rows)
for name, value, unit in rows:
    print(f"{name:<{width}}  {value:12.1f} {unit}")
PY
