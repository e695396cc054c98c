# Media inspection against file, ffprobe and vipsthumbnail on the same inputs;
# bench/run_inspection.sh builds and runs it.
add_executable(vexo_bench_inspection ${CMAKE_CURRENT_LIST_DIR}/inspection_bench.cc)
target_link_libraries(vexo_bench_inspection PRIVATE
  vexo_mm_media_profiler vexo_mm_image_utils benchmark::benchmark)
