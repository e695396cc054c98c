# Small helpers shared by every component's CMake file.
include_guard(GLOBAL)

# vexo_library(NAME <target> SOURCES <files...> [PUBLIC <libs...>] [PRIVATE <libs...>])
# A static library whose include root is the repository root, so headers are
# included as "support/value/value.h" or "vexo_multimodal/utils/redaction.h".
function(vexo_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include>)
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

# vexo_pkg_config(<PREFIX> [REQUIRED] MODULES <modules...>)
# A pkg-config dependency as the imported target PkgConfig::<PREFIX>, looked
# up once however many component files ask for it (<PREFIX>_FOUND tells the
# caller). Every dependency found this way is recorded, so the installed
# package configuration and vexo_multimodal.pc ask for the same modules.
macro(vexo_pkg_config _vexo_prefix)
  cmake_parse_arguments(_VEXO_PKG "REQUIRED" "" "MODULES" ${ARGN})
  if(NOT TARGET PkgConfig::${_vexo_prefix})
    if(_VEXO_PKG_REQUIRED)
      pkg_check_modules(${_vexo_prefix} REQUIRED IMPORTED_TARGET GLOBAL ${_VEXO_PKG_MODULES})
    else()
      pkg_check_modules(${_vexo_prefix} QUIET IMPORTED_TARGET GLOBAL ${_VEXO_PKG_MODULES})
    endif()
  endif()
  if(TARGET PkgConfig::${_vexo_prefix})
    set(${_vexo_prefix}_FOUND TRUE)
    string(REPLACE ";" " " _vexo_pkg_modules_text "${_VEXO_PKG_MODULES}")
    set_property(GLOBAL APPEND PROPERTY VEXO_PKG_CONFIG_DEPENDENCIES
      "${_vexo_prefix}=${_vexo_pkg_modules_text}")
  endif()
endmacro()
