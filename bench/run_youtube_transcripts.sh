#!/usr/bin/env bash
# Transcript fetching: the C++ client against the same work in Python
# (python3-requests, python3-defusedxml, html.unescape, re) on one loopback
# fake, in one run. Installs the two Python packages when they are missing.
#
#   bash bench/run_youtube_transcripts.sh      # build folder: build/release-bench
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/release-bench}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

# The Debian interpreter: the Debian packages belong to it.
py=/usr/bin/python3
if ! "$py" -c 'import requests, defusedxml' 2>/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends python3-requests python3-defusedxml
fi

cd "$root"
# The fake is a test helper: build the release preset with the helpers on.
cmake --preset release -B "$build" -DVEXO_BUILD_TESTS=ON -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target vexo_bench_youtube_transcript
bin="$build/bench/vexo_bench_youtube_transcript"

work="$(mktemp -d)"
coproc SERVER { "$bin" --serve; }
trap 'exec {SERVER[1]}>&-; wait "$SERVER_PID" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base <&"${SERVER[0]}"

"$bin" --benchmark_format=json --benchmark_min_time=1 >"$work/cpp.json"
"$py" "$root/bench/youtube_transcripts_compare.py" --base "$base" --cpp-json "$work/cpp.json"
