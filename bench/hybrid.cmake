# The hybrid video captioner's own cost (bench/hybrid_bench.cc): the direct
# flow against the language-model captioner alone, on a fixture video (needs
# the GStreamer base for the fixtures).
if(TARGET vexo_mm_gst_base)
  add_executable(vexo_bench_hybrid ${CMAKE_CURRENT_LIST_DIR}/hybrid_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_hybrid PRIVATE vexo_mm_hybrid_video_to_caption
    vexo_mm_video_to_caption vexo_inference_lm_invoker vexo_support_gst benchmark::benchmark)
  target_compile_options(vexo_bench_hybrid PRIVATE -Wno-mismatched-new-delete)
endif()
