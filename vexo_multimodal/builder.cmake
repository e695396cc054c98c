# Builders: the converter catalogue, the build strategies and transcript
# selection (helper/), the modality converter builder, the media toolkit
# builder and the caption output formatter builder; vexo_mm_builder links
# them all.
set(_vexo_mm_builder ${CMAKE_CURRENT_LIST_DIR}/builder)

set(_vexo_mm_catalog_sources ${_vexo_mm_builder}/converter_catalog.cc)
set(_vexo_mm_catalog_engines)
set(_vexo_mm_builder_test_audio)
if(VEXO_WITH_AUDIO)
  set(_vexo_mm_builder_test_audio vexo_testing_audio_fixtures)
  list(APPEND _vexo_mm_catalog_sources ${_vexo_mm_builder}/audio_converter_catalog.cc)
  set(_vexo_mm_catalog_engines vexo_mm_promptable_asr vexo_mm_prosa_audio_to_text
    vexo_mm_google_cloud_audio_to_text vexo_mm_snowflake_audio_to_text vexo_mm_transcript_fetch
    vexo_mm_lm_based_audio_to_text)
endif()

vexo_library(NAME vexo_mm_converter_builder
  SOURCES
    ${_vexo_mm_catalog_sources}
    ${_vexo_mm_builder}/helper/build_converter_strategy.cc
    ${_vexo_mm_builder}/helper/resolve_transcript_approach.cc
    ${_vexo_mm_builder}/modality_converter_builder.cc
  PUBLIC vexo_mm_converter_base vexo_mm_constants vexo_mm_exceptions vexo_support_kwargs_spec
    vexo_support_value vexo_inference_model_id vexo_core_errors
  PRIVATE vexo_mm_image_to_caption vexo_mm_image_to_mermaid ${_vexo_mm_catalog_engines}
    vexo_inference_request_processor vexo_core_retry vexo_mm_foundation_utils vexo_mm_redaction
    vexo_mm_safe_logger vexo_support_pytext)
target_compile_definitions(vexo_mm_converter_builder PRIVATE
  VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>)
target_compile_options(vexo_mm_converter_builder PRIVATE -Wno-mismatched-new-delete)

vexo_library(NAME vexo_mm_media_toolkit_builder
  SOURCES ${_vexo_mm_builder}/media_toolkit_builder.cc
  PUBLIC vexo_mm_media_toolkit vexo_support_value
  PRIVATE vexo_core_errors vexo_mm_redaction vexo_mm_safe_logger)
target_compile_options(vexo_mm_media_toolkit_builder PRIVATE -Wno-mismatched-new-delete)

vexo_library(NAME vexo_mm_caption_formatter_builder
  SOURCES ${_vexo_mm_builder}/caption_output_formatter_builder.cc
  PUBLIC vexo_mm_caption_formatters vexo_mm_constants vexo_support_value
  PRIVATE vexo_core_errors)

# The package: every builder.
add_library(vexo_mm_builder INTERFACE)
target_link_libraries(vexo_mm_builder INTERFACE vexo_mm_converter_builder
  vexo_mm_media_toolkit_builder vexo_mm_caption_formatter_builder)

vexo_test(NAME vexo_mm_builder_test
  SOURCES
    ${_vexo_mm_builder}/helper/build_converter_strategy_test.cc
    ${_vexo_mm_builder}/modality_converter_builder_test.cc
    ${_vexo_mm_builder}/media_toolkit_builder_test.cc
    ${_vexo_mm_builder}/caption_output_formatter_builder_test.cc
    ${_vexo_mm_builder}/builder_e2e_test.cc
  LIBS vexo_mm_builder vexo_mm_image_to_caption vexo_mm_image_to_mermaid
    ${_vexo_mm_catalog_engines} vexo_inference_request_processor vexo_inference_lm_invoker
    vexo_core_retry vexo_support_value_json vexo_testing_log_capture vexo_testing_http_server
    vexo_testing_cloud_fakes
    ${_vexo_mm_builder_test_audio} nlohmann_json::nlohmann_json PkgConfig::VIPS_CPP PkgConfig::EXIV2
    OpenSSL::Crypto)
if(TARGET vexo_mm_builder_test)
  target_compile_definitions(vexo_mm_builder_test PRIVATE
    VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>)
  target_compile_options(vexo_mm_builder_test PRIVATE -Wno-mismatched-new-delete)
endif()
