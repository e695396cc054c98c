# Safe logger: ns per call at a disabled and an enabled level.
add_executable(vexo_bench_safe_logger ${CMAKE_CURRENT_LIST_DIR}/safe_logger_bench.cc)
target_link_libraries(vexo_bench_safe_logger PRIVATE vexo_mm_safe_logger benchmark::benchmark)
