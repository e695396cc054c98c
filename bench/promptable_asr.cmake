# The Qwen3-ASR and Whisper engines: per-request overhead against an instant
# loopback fake and the Whisper upload reduction (needs the test helpers;
# bench/run_promptable_asr.sh configures that and compares with httpx, ffmpeg
# and the Python way).
if(TARGET vexo_mm_promptable_asr AND TARGET vexo_testing_http_server
   AND TARGET vexo_testing_audio_fixtures)
  add_executable(vexo_bench_promptable_asr ${CMAKE_CURRENT_LIST_DIR}/promptable_asr_bench.cc)
  target_link_libraries(vexo_bench_promptable_asr PRIVATE vexo_mm_promptable_asr
    vexo_testing_http_server vexo_testing_audio_fixtures benchmark::benchmark)
  target_compile_options(vexo_bench_promptable_asr PRIVATE -Wno-mismatched-new-delete)
endif()
