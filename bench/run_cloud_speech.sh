#!/usr/bin/env bash
# Builds the cloud speech-engine benchmark with the release preset (test
# helpers on, for the loopback fakes) and runs it: Google Cloud 30 s inline and
# 120 s staged, Prosa complete at the first poll, next to curl sending the
# same requests and ffmpeg making the same mono FLAC.
#
#   bash bench/run_cloud_speech.sh              # build folder: build/release
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init
bench_require_tools curl ffmpeg
bench_build --with-tests vexo_bench_cloud_speech
"$build/bench/vexo_bench_cloud_speech" "$@"
