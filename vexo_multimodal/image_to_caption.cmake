# Image captioning: the caption output formatters (output_formatter/), and the
# caption conversion template, the language-model captioner, its presets and
# error translation (image_to_caption/).
set(_vexo_mm_caption ${CMAKE_CURRENT_LIST_DIR}/modality_converter/image_to_text/image_to_caption)

vexo_library(NAME vexo_mm_caption_formatters
  SOURCES
    ${_vexo_mm_caption}/output_formatter/base_caption_output_formatter.cc
    ${_vexo_mm_caption}/output_formatter/free_text_caption_output_formatter.cc
    ${_vexo_mm_caption}/output_formatter/structured_caption_output_formatter.cc
  PUBLIC vexo_mm_schema vexo_mm_exceptions vexo_core_logging vexo_support_value
  PRIVATE vexo_mm_constants vexo_mm_sources vexo_mm_image_utils vexo_support_json_repair
    vexo_support_pytext vexo_core_errors)

vexo_library(NAME vexo_mm_image_to_caption
  SOURCES
    ${_vexo_mm_caption}/caption_error_handling.cc
    ${_vexo_mm_caption}/image_to_caption.cc
    ${_vexo_mm_caption}/lm_based_image_to_caption.cc
    ${_vexo_mm_caption}/preset_image_to_caption.cc
  PUBLIC vexo_mm_converter_base vexo_mm_caption_formatters vexo_inference_request_processor
    vexo_support_kwargs_spec
  PRIVATE vexo_core_errors vexo_core_retry vexo_inference_attachment vexo_inference_exceptions
    vexo_inference_kwargs vexo_mm_constants vexo_mm_exceptions vexo_mm_image_metadata_utils
    vexo_mm_redaction vexo_support_pytext vexo_support_regex)
# g++ 12 pairs asio's aligned frame allocation with its sized delete wrongly
# when it inlines a coroutine frame (-Wmismatched-new-delete false positive).
target_compile_options(vexo_mm_image_to_caption PRIVATE -Wno-mismatched-new-delete)
# The base URL of the model router behind the maintenance-document preset.
set(VEXO_MM_CAPTION_MODEL_ROUTER_URL "https://model-router.invalid/api/v1" CACHE STRING
  "HTTPS base URL (ending in /api/v1) of the OpenAI-compatible router of the orvane-eng-svlm caption preset")
target_compile_definitions(vexo_mm_image_to_caption PRIVATE
  VEXO_MM_CAPTION_MODEL_ROUTER_URL="${VEXO_MM_CAPTION_MODEL_ROUTER_URL}")

vexo_test(NAME vexo_mm_caption_formatters_test
  SOURCES
    ${_vexo_mm_caption}/output_formatter/base_caption_output_formatter_test.cc
    ${_vexo_mm_caption}/output_formatter/free_text_caption_output_formatter_test.cc
    ${_vexo_mm_caption}/output_formatter/structured_caption_output_formatter_test.cc
  LIBS vexo_mm_caption_formatters vexo_core_errors)

# The caption tests generate their images with libvips and exiv2 and fake the
# model providers and image hosts on loopback.
vexo_pkg_config(VIPS_CPP REQUIRED MODULES vips-cpp)
vexo_pkg_config(EXIV2 REQUIRED MODULES exiv2)
vexo_test(NAME vexo_mm_image_to_caption_test
  SOURCES
    ${_vexo_mm_caption}/caption_error_handling_test.cc
    ${_vexo_mm_caption}/image_to_caption_test.cc
    ${_vexo_mm_caption}/image_to_caption_e2e_test.cc
    ${_vexo_mm_caption}/lm_based_image_to_caption_test.cc
    ${_vexo_mm_caption}/preset_image_to_caption_test.cc
  LIBS vexo_mm_image_to_caption vexo_mm_exceptions vexo_inference_exceptions
    vexo_inference_lm_invoker vexo_core_errors vexo_core_retry vexo_testing_http_server
    vexo_testing_cloud_fakes nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::VIPS_CPP
    PkgConfig::EXIV2)
if(VEXO_BUILD_TESTS)
  target_compile_options(vexo_mm_image_to_caption_test PRIVATE -Wno-mismatched-new-delete)
endif()
