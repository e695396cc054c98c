# The redacting safe logger.
vexo_library(NAME vexo_mm_safe_logger
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/safe_logger.cc
  PUBLIC vexo_core_logging vexo_mm_redaction
  PRIVATE vexo_support_pytext vexo_core_errors)
vexo_test(NAME vexo_mm_safe_logger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/safe_logger_test.cc
  LIBS vexo_mm_safe_logger vexo_testing_log_capture)
