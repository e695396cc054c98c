# Small foundation helpers: model-identifier parsing, text and time helpers.
vexo_library(NAME vexo_mm_foundation_utils
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/utils/preset_utils.cc
    ${CMAKE_CURRENT_LIST_DIR}/utils/text_utils.cc
    ${CMAKE_CURRENT_LIST_DIR}/utils/time_utils.cc
  PUBLIC vexo_support_value vexo_core_schema
  PRIVATE vexo_core_errors vexo_inference_model_id vexo_support_pytext fmt::fmt)

vexo_test(NAME vexo_mm_foundation_utils_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/utils/preset_utils_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/utils/text_utils_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/utils/time_utils_test.cc
  LIBS vexo_mm_foundation_utils vexo_core_errors vexo_inference_model_id)
