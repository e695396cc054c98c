# Video captioning: the failure translation of the language-model video
# captioner (video_to_text/video_to_caption/).
set(_vexo_mm_video_caption ${CMAKE_CURRENT_LIST_DIR}/modality_converter/video_to_text/video_to_caption)

vexo_library(NAME vexo_mm_video_caption_errors
  SOURCES ${_vexo_mm_video_caption}/caption_error_handling.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_core_errors vexo_inference_exceptions vexo_mm_exceptions vexo_support_pytext
    vexo_support_records_errors)

vexo_test(NAME vexo_mm_video_caption_errors_test
  SOURCES ${_vexo_mm_video_caption}/caption_error_handling_test.cc
  LIBS vexo_mm_video_caption_errors vexo_mm_exceptions vexo_inference_exceptions vexo_core_errors
    vexo_support_records_errors)

# The video-to-text base (video_to_text/) and the video captioners: the
# captioning template with its post-processor chain, the language-model
# captioner and its preset (video_to_caption/).
set(_vexo_mm_v2t ${CMAKE_CURRENT_LIST_DIR}/modality_converter/video_to_text)
vexo_library(NAME vexo_mm_video_to_caption
  SOURCES
    ${_vexo_mm_v2t}/video_to_text.cc
    ${_vexo_mm_video_caption}/video_to_caption.cc
    ${_vexo_mm_video_caption}/lm_based_video_to_caption.cc
    ${_vexo_mm_video_caption}/preset_video_to_caption.cc
  PUBLIC vexo_mm_converter_base vexo_mm_media_toolkit vexo_mm_media_profiler vexo_mm_schema
    vexo_mm_sources vexo_core_schema vexo_inference_attachment vexo_inference_request_processor
    vexo_support_value
  PRIVATE vexo_mm_video_caption_errors vexo_core_errors vexo_core_retry vexo_inference_exceptions
    vexo_inference_lm_invoker vexo_mm_constants vexo_mm_exceptions vexo_mm_foundation_utils
    vexo_mm_redaction vexo_support_json_repair vexo_support_pytext vexo_support_records fmt::fmt)
target_compile_options(vexo_mm_video_to_caption PRIVATE -Wno-mismatched-new-delete)
# The preset's frame sampler is a GStreamer processor (extra "video-gst").
if(TARGET vexo_mm_gst_processors)
  target_link_libraries(vexo_mm_video_to_caption PRIVATE vexo_mm_gst_processors)
  target_compile_definitions(vexo_mm_video_to_caption PRIVATE VEXO_MM_HAVE_GST_PROCESSORS)
endif()

# The captioning tests make their images with libvips, their videos with the
# GStreamer fixtures, and fake the model provider on loopback.
vexo_pkg_config(VIPS_CPP REQUIRED MODULES vips-cpp)
vexo_test(NAME vexo_mm_video_to_caption_test
  SOURCES
    ${_vexo_mm_video_caption}/video_to_caption_test.cc
    ${_vexo_mm_video_caption}/lm_based_video_to_caption_test.cc
    ${_vexo_mm_video_caption}/preset_video_to_caption_test.cc
  LIBS vexo_mm_video_to_caption vexo_mm_exceptions vexo_inference_lm_invoker vexo_inference_exceptions
    vexo_support_records_errors vexo_support_regex vexo_core_errors vexo_testing_cloud_fakes
    vexo_testing_log_capture PkgConfig::VIPS_CPP)
if(VEXO_BUILD_TESTS)
  target_compile_options(vexo_mm_video_to_caption_test PRIVATE -Wno-mismatched-new-delete)
endif()

# The end-to-end captioning against a loopback Gemini fake makes its videos
# with the GStreamer media fixtures.
if(TARGET vexo_mm_gst_processors)
  vexo_test(NAME vexo_mm_video_caption_e2e_test
    SOURCES
      ${_vexo_mm_video_caption}/video_to_caption_e2e_test.cc
    LIBS vexo_mm_video_to_caption vexo_mm_exceptions vexo_inference_lm_invoker
      vexo_inference_exceptions vexo_core_errors vexo_testing_cloud_fakes vexo_testing_http_server
      vexo_testing_log_capture vexo_testing_media_fixtures nlohmann_json::nlohmann_json
      OpenSSL::Crypto PkgConfig::VIPS_CPP)
  if(VEXO_BUILD_TESTS)
    target_compile_options(vexo_mm_video_caption_e2e_test PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()
