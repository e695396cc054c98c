# Records of the core library (schema/): transcript segments, video segments,
# keyframes and video caption metadata.
vexo_library(NAME vexo_core_schema
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/multimodal.cc
  PUBLIC vexo_support_value vexo_support_records
  PRIVATE vexo_core_errors)
vexo_test(NAME vexo_core_schema_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/multimodal_test.cc
  LIBS vexo_core_schema vexo_core_errors)
