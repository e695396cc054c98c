# Retry settings of model invokers (RetryConfig).
vexo_library(NAME vexo_core_retry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/retry.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_core_errors vexo_support_duration)
vexo_test(NAME vexo_core_retry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/retry_test.cc
  LIBS vexo_core_retry vexo_core_errors vexo_support_duration)
