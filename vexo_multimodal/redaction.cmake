# Redaction of text and key-value data, and its compatibility header
# utils/api_utils.h.
vexo_library(NAME vexo_mm_redaction
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/redaction.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_support_regex vexo_support_pytext)
vexo_test(NAME vexo_mm_redaction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/redaction_test.cc
  LIBS vexo_mm_redaction vexo_support_pytext)
