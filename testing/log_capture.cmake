# Log capture for tests (CaptureHandler, ScopedLogCapture).
vexo_library(NAME vexo_testing_log_capture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_capture.cc
  PUBLIC vexo_core_logging)
