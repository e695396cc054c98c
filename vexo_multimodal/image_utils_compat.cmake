# Older names of the media-source helpers, forwarding to media_utils with a
# deprecation notice.
vexo_library(NAME vexo_mm_image_utils_compat
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/image_utils_compat.cc
  PUBLIC vexo_mm_sources vexo_asio
  PRIVATE vexo_core_imports)
vexo_test(NAME vexo_mm_image_utils_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/image_utils_compat_test.cc
  LIBS vexo_mm_image_utils_compat vexo_core_imports vexo_mm_exceptions)
