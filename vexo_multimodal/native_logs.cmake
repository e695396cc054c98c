# Forwarding of the native libraries' own messages (libvips, exiv2, libav,
# GStreamer) to the library's loggers, redacted (utils/native_logs).
vexo_library(NAME vexo_mm_native_logs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/native_logs.cc
  PUBLIC vexo_core_logging
  PRIVATE vexo_mm_redaction)

vexo_test(NAME vexo_mm_native_logs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/native_logs_test.cc
  LIBS vexo_mm_native_logs vexo_mm_image_utils vexo_mm_image_codec vexo_mm_media_profiler
       vexo_mm_image_metadata_utils vexo_testing_log_capture PkgConfig::VIPS_CPP)
