# Public entries across the library handed an empty pointer, callable or
# awaitable.
vexo_test(NAME vexo_mm_empty_arguments_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/empty_arguments_test.cc
  LIBS vexo_mm_lm_based_audio_to_text vexo_mm_hybrid_video_to_caption vexo_mm_video_to_caption
    vexo_mm_converter_builder vexo_mm_image_codec vexo_mm_error_utils vexo_mm_exceptions
    vexo_inference_lm_invoker vexo_inference_request_processor vexo_core_concurrency vexo_core_errors
    vexo_core_imports vexo_core_logging)
if(VEXO_BUILD_TESTS)
  target_compile_options(vexo_mm_empty_arguments_test PRIVATE -Wno-mismatched-new-delete)
  # The GStreamer frame (gst_base.cmake, read after this file) exists
  # whenever the GStreamer support layer does.
  if(TARGET vexo_support_gst)
    target_link_libraries(vexo_mm_empty_arguments_test PRIVATE vexo_mm_gst_base)
    target_compile_definitions(vexo_mm_empty_arguments_test PRIVATE VEXO_TEST_GST_BASE=1)
  endif()
endif()
