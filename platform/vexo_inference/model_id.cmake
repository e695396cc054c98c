# Model identifiers (schema/model_id).
vexo_library(NAME vexo_inference_model_id
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/model_id.cc
  PUBLIC vexo_support_strenum
  PRIVATE vexo_core_errors fmt::fmt)

vexo_test(NAME vexo_inference_model_id_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/model_id_test.cc
  LIBS vexo_inference_model_id vexo_core_errors)
