# The optional-package registry behind check_optional_packages (declared in
# utils/imports.h). The facilities of the build register by compile option.
vexo_library(NAME vexo_core_optional_packages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/optional_packages.cc
  PUBLIC vexo_core_errors
  PRIVATE vexo_support_video_download)
target_compile_definitions(vexo_core_optional_packages PRIVATE
  VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}> VEXO_WITH_ROUTER=$<BOOL:${VEXO_WITH_ROUTER}>)
vexo_test(NAME vexo_core_optional_packages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/optional_packages_test.cc
  LIBS vexo_core_optional_packages vexo_support_video_download vexo_core_errors)
if(TARGET vexo_core_optional_packages_test)
  target_compile_definitions(vexo_core_optional_packages_test PRIVATE
    VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}> VEXO_WITH_ROUTER=$<BOOL:${VEXO_WITH_ROUTER}>)
endif()
