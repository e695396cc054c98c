# Bridges between blocking code and coroutines (syncify, asyncify).
vexo_library(NAME vexo_core_concurrency
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/concurrency.cc
  PUBLIC vexo_asio
  PRIVATE vexo_core_errors)
vexo_test(NAME vexo_core_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/concurrency_test.cc
  LIBS vexo_core_concurrency vexo_core_errors)
