# The hybrid video captioner's own cost (bench/hybrid_bench.cc): the direct
# flow against the language-model captioner alone, on a fixture video; the
# comprehensive flow next to the stages it drives (real GStreamer extraction
# and clipping, instant model fakes) and its transcript mapping at 2,000 x
# 2,000 (needs the GStreamer base for the fixtures and processors).
if(TARGET vexo_mm_gst_base)
  add_executable(vexo_bench_hybrid ${CMAKE_CURRENT_LIST_DIR}/hybrid_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_hybrid PRIVATE vexo_mm_hybrid_video_to_caption
    vexo_mm_video_to_caption vexo_inference_lm_invoker vexo_support_gst benchmark::benchmark
    vexo_mm_gst_processors vexo_mm_media_toolkit vexo_mm_audio_to_text vexo_mm_schema
    vexo_core_concurrency vexo_core_logging)
  target_compile_options(vexo_bench_hybrid PRIVATE -Wno-mismatched-new-delete)
endif()
