# Deprecation notices (deprecated, set_deprecation_handler).
vexo_library(NAME vexo_core_imports
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/imports.cc
  PRIVATE vexo_core_logging)
vexo_test(NAME vexo_core_imports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/imports_test.cc
  LIBS vexo_core_imports vexo_core_logging vexo_testing_log_capture)
