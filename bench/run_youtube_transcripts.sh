#!/usr/bin/env bash
# Transcript fetching: the C++ client against the same work in Python
# (python3-requests, python3-defusedxml, html.unescape, re) on one loopback
# fake, in one run. Installs the two Python packages when they are missing.
#
#   bash bench/run_youtube_transcripts.sh      # build folder: build/release-bench
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init build/release-bench
bench_python_packages requests:python3-requests defusedxml:python3-defusedxml
# The fake is a test helper: build the release preset with the helpers on.
bench_build --with-tests vexo_bench_youtube_transcript
bin="$build/bench/vexo_bench_youtube_transcript"

work="$(mktemp -d)"
coproc SERVER { "$bin" --serve; }
trap 'exec {SERVER[1]}>&-; wait "$SERVER_PID" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base <&"${SERVER[0]}"

"$bin" --benchmark_format=json --benchmark_min_time=1 >"$work/cpp.json"
"$py" "$root/bench/youtube_transcripts_compare.py" --base "$base" --cpp-json "$work/cpp.json"
