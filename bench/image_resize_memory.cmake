# Peak memory of resizing thin images and a decompression bomb;
# bench/run_image_resize_memory.sh builds and runs it.
add_executable(vexo_bench_image_resize_memory ${CMAKE_CURRENT_LIST_DIR}/image_resize_memory.cc)
target_link_libraries(vexo_bench_image_resize_memory PRIVATE
  vexo_mm_image_utils vexo_mm_image_codec vexo_support_errors PkgConfig::VIPS_CPP)
