#!/usr/bin/env bash
# Builds the LM-transcription benchmark with the release preset (test helpers
# on, for the loopback Gemini fake) and runs it: the LM-based transcriber on
# 1 MB and 20 MB WAV audio, next to Python httpx doing the same exchange and
# curl posting the prebuilt request body, with peak memory per conversion.
#
#   bash bench/run_lm_transcription.sh          # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools curl
bench_python_packages httpx:python3-httpx
bench_build --with-tests vexo_bench_lm_transcription
VEXO_BENCH_HTTPX_SCRIPT="$root/bench/lm_transcription_compare.py" \
  "$build/bench/vexo_bench_lm_transcription" "$@"
