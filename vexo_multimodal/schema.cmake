# The result schema: text results and their metadata records, caption options
# and results, the package and its older import paths (schema/, and
# modality_converter/schema/), and the modality transformers' records
# (modality_transformer/schema/).
vexo_library(NAME vexo_mm_schema
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/schema/audio_transcript_result.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/caption.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/caption_result.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/mermaid.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/ocr_result.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/deprecated_imports.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/text_result.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/video_caption_result.cc
    ${CMAKE_CURRENT_LIST_DIR}/modality_transformer/schema/converter_config.cc
    ${CMAKE_CURRENT_LIST_DIR}/modality_transformer/schema/router_config.cc
    ${CMAKE_CURRENT_LIST_DIR}/modality_transformer/schema/transform_result.cc
  PUBLIC vexo_support_records vexo_mm_constants vexo_inference_attachment vexo_core_imports
    vexo_core_schema
  PRIVATE vexo_core_errors vexo_core_concurrency vexo_mm_sources)
vexo_test(NAME vexo_mm_schema_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/schema/caption_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/schema_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/text_result_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/modality_transformer/schema/schema_test.cc
  LIBS vexo_mm_schema vexo_core_errors vexo_asio)
