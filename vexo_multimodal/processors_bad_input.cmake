# Damaged and stalling inputs through every GStreamer processor
# (processor/gst_bad_input_runs.h; bench/run_gst_bad_inputs.sh repeats them).
if(TARGET vexo_mm_gst_processors)
  vexo_test(NAME vexo_mm_gst_bad_inputs_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/gst_bad_inputs_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_media_toolkit vexo_mm_exceptions vexo_core_errors
         vexo_core_concurrency vexo_support_tempfiles vexo_support_gst vexo_testing_media_fixtures
         vexo_testing_gst_elements)
endif()
