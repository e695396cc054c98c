# Error root and standard error kinds.
vexo_library(NAME vexo_core_errors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exceptions.cc
  PUBLIC vexo_support_value)
vexo_test(NAME vexo_core_exceptions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exceptions_test.cc
  LIBS vexo_core_errors)
