# Loggers, handlers and the process-wide logger registry.
vexo_library(NAME vexo_core_logging
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/utils/logger.cc
    ${CMAKE_CURRENT_LIST_DIR}/utils/logger_manager.cc
  PUBLIC vexo_support_value vexo_core_errors
  PRIVATE spdlog::spdlog fmt::fmt vexo_support_pytext)
vexo_test(NAME vexo_core_logging_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/logger_test.cc
  LIBS vexo_core_logging vexo_testing_log_capture)
