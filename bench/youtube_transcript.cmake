# Transcript fetching against the loopback platform fake (built with the test
# helpers; bench/run_youtube_transcripts.sh configures that).
if(TARGET vexo_testing_youtube_fake)
  add_executable(vexo_bench_youtube_transcript ${CMAKE_CURRENT_LIST_DIR}/youtube_transcript_bench.cc)
  target_link_libraries(vexo_bench_youtube_transcript PRIVATE vexo_support_youtube
    vexo_testing_youtube_fake benchmark::benchmark)
  if(TARGET vexo_mm_transcript_fetch)
    target_link_libraries(vexo_bench_youtube_transcript PRIVATE vexo_mm_transcript_fetch
      vexo_core_concurrency)
    target_compile_definitions(vexo_bench_youtube_transcript PRIVATE VEXO_BENCH_TRANSCRIPT_FETCH)
    target_compile_options(vexo_bench_youtube_transcript PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()
