# The shared vocabulary (constants.h) and the package export lists
# (vexo_multimodal.h, utils/utils.h). Header-only, and deliberately linked to
# nothing but the string enumerations, which need only the standard library:
# using only the enumerations pulls in no other part of the library.
add_library(vexo_mm_constants INTERFACE)
target_include_directories(vexo_mm_constants INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(vexo_mm_constants INTERFACE vexo_support_strenum)

# Links vexo_mm_constants alone (fmt only for its formatting check), so it also
# proves that the constants and the package headers need nothing else.
vexo_test(NAME vexo_mm_constants_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/constants_test.cc
  LIBS vexo_mm_constants fmt::fmt)
