# GStreamer plug-in path set-up (process environment only; no GStreamer link).
set(VEXO_MM_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE STRING
  "Installation prefix whose lib/gstreamer-1.0 the plug-in path set-up searches")
vexo_library(NAME vexo_mm_gst_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/gst_utils.cc
  PUBLIC vexo_core_logging)
target_compile_definitions(vexo_mm_gst_utils PRIVATE
  VEXO_MM_INSTALL_PREFIX="${VEXO_MM_INSTALL_PREFIX}")

vexo_test(NAME vexo_mm_gst_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/gst_utils_test.cc
  LIBS vexo_mm_gst_utils vexo_testing_log_capture vexo_testing_cloud_fakes)
