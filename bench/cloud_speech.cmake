# Per-conversion overhead of the Google Cloud and Prosa speech engines against
# loopback fakes that answer at once, next to curl sending the same requests
# and ffmpeg doing the FLAC step (needs the test helpers; bench/run_cloud_speech.sh
# configures that).
if(TARGET vexo_testing_google_cloud_fakes AND TARGET vexo_testing_audio_fixtures
   AND TARGET vexo_mm_google_cloud_audio_to_text AND TARGET vexo_mm_prosa_audio_to_text)
  add_executable(vexo_bench_cloud_speech ${CMAKE_CURRENT_LIST_DIR}/cloud_speech_bench.cc)
  target_link_libraries(vexo_bench_cloud_speech PRIVATE vexo_mm_google_cloud_audio_to_text
    vexo_mm_prosa_audio_to_text vexo_testing_google_cloud_fakes vexo_testing_cloud_fakes
    vexo_testing_http_server vexo_testing_audio_fixtures benchmark::benchmark)
  target_compile_options(vexo_bench_cloud_speech PRIVATE -Wno-mismatched-new-delete)
endif()
