# Small helpers shared by every component's CMake file.
include_guard(GLOBAL)

# vexo_library(NAME <target> SOURCES <files...> [PUBLIC <libs...>] [PRIVATE <libs...>])
# A static library whose include root is the repository root, so headers are
# included as "support/value/value.h" or "vexo_multimodal/utils/redaction.h".
function(vexo_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# vexo_test(NAME <test> SOURCES <files...> [LIBS <libs...>])
# One GoogleTest executable; its cases are discovered when ctest runs.
function(vexo_test)
  if(NOT VEXO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VEXO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Includes every *.cmake file of the calling directory, in name order. Each
# component group of a package owns one such file.
macro(vexo_include_component_files)
  file(GLOB _vexo_fragments CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
  list(SORT _vexo_fragments)
  foreach(_vexo_fragment IN LISTS _vexo_fragments)
    include(${_vexo_fragment})
  endforeach()
endmacro()

# Adds every immediate subdirectory that holds a CMakeLists.txt, in name order.
macro(vexo_add_child_directories)
  file(GLOB _vexo_children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _vexo_children)
  foreach(_vexo_child IN LISTS _vexo_children)
    if(IS_DIRECTORY ${_vexo_child} AND EXISTS ${_vexo_child}/CMakeLists.txt)
      add_subdirectory(${_vexo_child})
    endif()
  endforeach()
endmacro()
