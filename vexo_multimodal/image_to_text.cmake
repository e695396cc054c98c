# Image-to-text converters: the converter root and the image base
# (modality_converter, image_to_text), the Mermaid converters with their
# preset (image_to_mermaid) and the OCR converter interface (image_to_ocr).
set(_vexo_mm_conv ${CMAKE_CURRENT_LIST_DIR}/modality_converter)
set(_vexo_mm_i2t ${_vexo_mm_conv}/image_to_text)

vexo_library(NAME vexo_mm_converter_base
  SOURCES
    ${_vexo_mm_conv}/modality_converter.cc
    ${_vexo_mm_i2t}/image_to_text.cc
    ${_vexo_mm_i2t}/preset_invoker_defaults.cc
  PUBLIC vexo_asio vexo_core_logging vexo_core_retry vexo_mm_schema vexo_mm_sources
    vexo_support_value
  PRIVATE vexo_core_errors vexo_mm_exceptions vexo_mm_redaction vexo_support_pytext)
# g++ 12 pairs asio's aligned frame allocation with its sized delete wrongly
# when it inlines a coroutine frame (-Wmismatched-new-delete false positive).
target_compile_options(vexo_mm_converter_base PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_converter_base_test
  SOURCES ${_vexo_mm_i2t}/image_to_text_test.cc
  LIBS vexo_mm_converter_base vexo_mm_exceptions vexo_testing_log_capture vexo_core_errors)

vexo_library(NAME vexo_mm_image_to_mermaid
  SOURCES
    ${_vexo_mm_i2t}/image_to_mermaid/image_to_mermaid.cc
    ${_vexo_mm_i2t}/image_to_mermaid/lm_based_image_to_mermaid.cc
    ${_vexo_mm_i2t}/image_to_mermaid/preset_image_to_mermaid.cc
  PUBLIC vexo_mm_converter_base vexo_inference_request_processor vexo_support_kwargs_spec
  PRIVATE vexo_core_errors vexo_inference_attachment vexo_inference_kwargs
    vexo_mm_constants vexo_mm_redaction)
target_compile_options(vexo_mm_image_to_mermaid PRIVATE -Wno-mismatched-new-delete)

vexo_library(NAME vexo_mm_image_to_ocr
  SOURCES ${_vexo_mm_i2t}/image_to_ocr/image_to_ocr.cc
  PUBLIC vexo_mm_converter_base vexo_inference_attachment
  PRIVATE vexo_core_errors vexo_mm_constants vexo_mm_redaction vexo_support_pytext)
target_compile_options(vexo_mm_image_to_ocr PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_image_to_mermaid_test
  SOURCES
    ${_vexo_mm_i2t}/image_to_mermaid/image_to_mermaid_test.cc
    ${_vexo_mm_i2t}/image_to_mermaid/preset_image_to_mermaid_test.cc
  LIBS vexo_mm_image_to_mermaid vexo_inference_exceptions vexo_testing_http_server
    vexo_testing_log_capture vexo_testing_cloud_fakes nlohmann_json::nlohmann_json)

vexo_test(NAME vexo_mm_image_to_ocr_test
  SOURCES ${_vexo_mm_i2t}/image_to_ocr/image_to_ocr_test.cc
  LIBS vexo_mm_image_to_ocr vexo_mm_exceptions vexo_testing_log_capture vexo_core_errors)
