# The core error family. The error root and the standard kinds it names are
# those of support/errors (the same types).
add_library(vexo_core_errors INTERFACE)
target_include_directories(vexo_core_errors INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(vexo_core_errors INTERFACE vexo_support_errors vexo_support_value)
vexo_test(NAME vexo_core_exceptions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exceptions_test.cc
  LIBS vexo_core_errors vexo_support_openai_errors vexo_support_youtube)
