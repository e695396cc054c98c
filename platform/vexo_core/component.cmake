# The pipeline component base (schema/component.h).
vexo_library(NAME vexo_core_component
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/component.cc
  PUBLIC vexo_support_value vexo_asio
  PRIVATE vexo_core_logging)
vexo_test(NAME vexo_core_component_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/component_test.cc
  LIBS vexo_core_component vexo_core_logging)
target_compile_options(vexo_core_component PRIVATE -Wno-mismatched-new-delete)
