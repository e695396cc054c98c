# caption_image: captions an image file or URL (free text, structured or
# Mermaid) with the model and key of the environment; scripts/demo runs it.
vexo_pkg_config(VIPS_CPP REQUIRED MODULES vips-cpp)
add_executable(caption_image ${CMAKE_CURRENT_LIST_DIR}/caption_image.cc)
target_link_libraries(caption_image PRIVATE vexo_mm_image_to_caption vexo_mm_image_to_mermaid
  vexo_mm_exceptions vexo_mm_schema vexo_core_concurrency vexo_core_errors vexo_support_value_json
  PkgConfig::VIPS_CPP)
target_compile_options(caption_image PRIVATE -Wno-mismatched-new-delete)

if(VEXO_BUILD_TESTS)
  vexo_test(NAME vexo_example_caption_image_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/caption_image_test.cc
    LIBS vexo_support_process)
  target_compile_definitions(vexo_example_caption_image_test PRIVATE
    CAPTION_IMAGE_PATH="$<TARGET_FILE:caption_image>")
  add_dependencies(vexo_example_caption_image_test caption_image)
endif()
