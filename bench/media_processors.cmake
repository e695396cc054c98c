# The GStreamer audio extractor and frame sampler next to gst-launch-1.0 and
# ffmpeg; bench/run_media_processors.sh builds and runs it.
if(TARGET vexo_mm_gst_processors)
  add_executable(vexo_bench_media_processors ${CMAKE_CURRENT_LIST_DIR}/media_processors_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_media_processors PRIVATE vexo_mm_gst_processors vexo_mm_media_toolkit
    vexo_support_gst vexo_core_concurrency)
endif()
