# The GStreamer processing base's transcode recipe next to gst-launch-1.0 and
# ffmpeg; bench/run_gst_base.sh builds and runs it.
if(TARGET vexo_mm_gst_base)
  add_executable(vexo_bench_gst_base ${CMAKE_CURRENT_LIST_DIR}/gst_base_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_gst_base PRIVATE vexo_mm_gst_base vexo_support_gst)
endif()
