# Every bad-input run of the GStreamer processors, repeated;
# bench/run_gst_bad_inputs.sh builds it and runs several copies at once.
if(TARGET vexo_mm_gst_processors)
  add_executable(vexo_bench_gst_bad_inputs ${CMAKE_CURRENT_LIST_DIR}/gst_bad_inputs_stress.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_gst_bad_inputs PRIVATE vexo_mm_gst_processors vexo_mm_media_toolkit
    vexo_mm_exceptions vexo_core_concurrency vexo_support_gst)
endif()
