# Per-conversion overhead of the LM-based transcriber against a loopback
# Gemini fake, next to Python httpx doing the same exchange and curl posting
# the same body (needs the test helpers; bench/run_lm_transcription.sh
# configures that).
if(TARGET vexo_testing_http_server AND TARGET vexo_mm_lm_based_audio_to_text)
  add_executable(vexo_bench_lm_transcription ${CMAKE_CURRENT_LIST_DIR}/lm_transcription_bench.cc)
  target_link_libraries(vexo_bench_lm_transcription PRIVATE vexo_mm_lm_based_audio_to_text
    vexo_testing_http_server benchmark::benchmark)
  target_compile_options(vexo_bench_lm_transcription PRIVATE -Wno-mismatched-new-delete)
endif()
