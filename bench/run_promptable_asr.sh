#!/usr/bin/env bash
# Builds the promptable speech-engine benchmark with the release preset (test
# helpers on, for the loopback fake) and runs it:
#   - per-request overhead of the Qwen3-ASR and Whisper engines against a fake
#     that answers at once, 1 MB and 20 MB of WAV, next to httpx sending the
#     same requests to the same fake;
#   - the Whisper upload reduction of 10 minutes of 44.1 kHz stereo next to
#     ffmpeg and the Python way (soundfile, scipy.signal.resample, numpy):
#     wall time, CPU time and peak RSS of one run each.
# Installs the Python packages when they are missing.
#
#   bash bench/run_promptable_asr.sh         # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools ffmpeg
bench_python_packages httpx:python3-httpx soundfile:python3-soundfile \
  scipy.signal:python3-scipy numpy:python3-numpy
bench_build --with-tests vexo_bench_promptable_asr
bin="$build/bench/vexo_bench_promptable_asr"
compare="$root/bench/promptable_asr_compare.py"

work="$(mktemp -d)"
coproc SERVER { "$bin" serve; }
trap 'exec {SERVER[1]}>&-; wait "$SERVER_PID" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r base <&"${SERVER[0]}"

"$bin" --base="$base" --inputs="$work" --benchmark_format=json --benchmark_min_time=1 >"$work/cpp.json"
"$py" "$compare" requests --base "$base" --inputs "$work" --cpp-json "$work/cpp.json"

"$bin" make "$work/ten_minutes.wav" 600 44100 2
"$py" "$compare" reduce --bin "$bin" --input "$work/ten_minutes.wav" --work "$work"
