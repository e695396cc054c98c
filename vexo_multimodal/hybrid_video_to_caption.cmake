# Hybrid video captioning (video_to_caption/hybrid_video_to_caption/): the
# flow vocabulary and context, the guard around the flows' component calls,
# the context attachments, the captioner adaptation and the flows, and the
# captioner with its flow registry (core).
set(_vexo_mm_hybrid ${CMAKE_CURRENT_LIST_DIR}/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption)

vexo_library(NAME vexo_mm_hybrid_video_to_caption
  SOURCES ${_vexo_mm_hybrid}/models.cc ${_vexo_mm_hybrid}/flows.cc ${_vexo_mm_hybrid}/core.cc
  PUBLIC vexo_mm_video_to_caption vexo_mm_video_caption_errors vexo_mm_media_toolkit vexo_core_schema
    vexo_inference_attachment vexo_core_errors vexo_support_value vexo_support_kwargs_spec
    vexo_mm_error_utils
  PRIVATE vexo_mm_image_to_caption vexo_mm_audio_to_text vexo_inference_exceptions vexo_mm_exceptions
    vexo_mm_foundation_utils vexo_core_logging vexo_support_records_errors)
target_compile_options(vexo_mm_hybrid_video_to_caption PRIVATE -Wno-mismatched-new-delete)
# The utility processors are the GStreamer ones (extra "video-gst"); their
# library is defined by media_toolkit_*.cmake, read after this file, whenever
# the GStreamer base is.
if(TARGET vexo_mm_gst_base)
  target_link_libraries(vexo_mm_hybrid_video_to_caption PRIVATE vexo_mm_gst_processors)
  target_compile_definitions(vexo_mm_hybrid_video_to_caption PRIVATE VEXO_MM_HAVE_GST_PROCESSORS)
endif()

vexo_test(NAME vexo_mm_hybrid_video_to_caption_test
  SOURCES ${_vexo_mm_hybrid}/models_test.cc ${_vexo_mm_hybrid}/flows_test.cc
    ${_vexo_mm_hybrid}/core_test.cc
  LIBS vexo_mm_hybrid_video_to_caption vexo_mm_media_toolkit vexo_mm_exceptions
    vexo_mm_image_to_caption vexo_mm_audio_to_text vexo_inference_exceptions vexo_inference_lm_invoker
    vexo_core_errors vexo_core_logging vexo_support_records_errors vexo_testing_log_capture)
if(VEXO_BUILD_TESTS)
  target_compile_options(vexo_mm_hybrid_video_to_caption_test PRIVATE -Wno-mismatched-new-delete)
  if(TARGET vexo_mm_gst_base)
    target_compile_definitions(vexo_mm_hybrid_video_to_caption_test PRIVATE VEXO_MM_HAVE_GST_PROCESSORS)
  endif()
endif()

# End to end against a loopback chat-completions fake, on videos made with
# the GStreamer media fixtures.
if(TARGET vexo_mm_gst_base)
  vexo_test(NAME vexo_mm_hybrid_video_to_caption_e2e_test
    SOURCES ${_vexo_mm_hybrid}/hybrid_video_to_caption_e2e_test.cc
    LIBS vexo_mm_hybrid_video_to_caption vexo_mm_image_to_caption vexo_mm_video_to_caption
      vexo_inference_lm_invoker vexo_support_tempfiles vexo_core_errors vexo_testing_http_server
      vexo_testing_media_fixtures nlohmann_json::nlohmann_json OpenSSL::Crypto)
  if(VEXO_BUILD_TESTS)
    target_compile_options(vexo_mm_hybrid_video_to_caption_e2e_test PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()

# The comprehensive flow: transcription, segmentation, transcript mapping,
# chunk captioning and the summary.
target_sources(vexo_mm_hybrid_video_to_caption PRIVATE ${_vexo_mm_hybrid}/flows_comprehensive.cc)
target_link_libraries(vexo_mm_hybrid_video_to_caption
  PRIVATE vexo_mm_media_toolkit vexo_mm_audio_to_text vexo_mm_schema vexo_mm_foundation_utils
    vexo_support_pytext vexo_core_logging)

vexo_test(NAME vexo_mm_hybrid_comprehensive_test
  SOURCES ${_vexo_mm_hybrid}/flows_comprehensive_test.cc
  LIBS vexo_mm_hybrid_video_to_caption vexo_mm_media_toolkit vexo_mm_audio_to_text
    vexo_mm_image_to_caption vexo_mm_schema vexo_mm_exceptions vexo_core_errors
    vexo_testing_log_capture)
if(VEXO_BUILD_TESTS)
  target_compile_options(vexo_mm_hybrid_comprehensive_test PRIVATE -Wno-mismatched-new-delete)
endif()

# The presets: a language-model video captioner, or a transcriber built from
# a model identifier.
target_sources(vexo_mm_hybrid_video_to_caption PRIVATE ${_vexo_mm_hybrid}/preset.cc)
target_link_libraries(vexo_mm_hybrid_video_to_caption
  PRIVATE vexo_mm_converter_builder vexo_mm_video_to_caption vexo_mm_constants
    vexo_inference_prompt_builder vexo_support_kwargs_spec)
target_compile_options(vexo_mm_hybrid_video_to_caption PRIVATE -Wno-mismatched-new-delete)

# The audio-driven presets build speech engines (extra "audio").
if(VEXO_WITH_AUDIO)
  vexo_test(NAME vexo_mm_hybrid_preset_test
    SOURCES ${_vexo_mm_hybrid}/preset_test.cc
    LIBS vexo_mm_hybrid_video_to_caption vexo_mm_video_to_caption vexo_mm_promptable_asr
      vexo_mm_exceptions vexo_core_errors vexo_testing_log_capture vexo_testing_cloud_fakes)
  if(VEXO_BUILD_TESTS)
    target_compile_options(vexo_mm_hybrid_preset_test PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()

# The comprehensive flow end to end: real GStreamer extraction and clipping,
# the Whisper engine and the language-model video captioner against loopback
# fakes.
if(TARGET vexo_mm_gst_base AND VEXO_WITH_AUDIO)
  vexo_test(NAME vexo_mm_hybrid_comprehensive_e2e_test
    SOURCES ${_vexo_mm_hybrid}/flows_comprehensive_e2e_test.cc
    LIBS vexo_mm_hybrid_video_to_caption vexo_mm_video_to_caption vexo_inference_lm_invoker
      vexo_mm_gst_processors vexo_mm_exceptions vexo_core_logging
      vexo_testing_http_server vexo_testing_media_fixtures nlohmann_json::nlohmann_json
      OpenSSL::Crypto)
  if(VEXO_BUILD_TESTS)
    target_compile_options(vexo_mm_hybrid_comprehensive_e2e_test PRIVATE -Wno-mismatched-new-delete)
  endif()
endif()
