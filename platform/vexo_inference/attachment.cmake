# The media record (schema/attachment): bytes, file name, sniffed MIME type
# and extension, metadata.
vexo_library(NAME vexo_inference_attachment
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/attachment.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_core_errors vexo_support_magic fmt::fmt)

vexo_test(NAME vexo_inference_attachment_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/attachment_test.cc
  LIBS vexo_inference_attachment vexo_core_errors)
