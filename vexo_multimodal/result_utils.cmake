# Reading converter results by tag (utils/converter_result_utils).
vexo_library(NAME vexo_mm_result_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/converter_result_utils.cc
  PUBLIC vexo_mm_schema vexo_mm_constants
  PRIVATE vexo_core_errors)
vexo_test(NAME vexo_mm_result_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/converter_result_utils_test.cc
  LIBS vexo_mm_result_utils vexo_core_errors)
