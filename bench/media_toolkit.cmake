# Media toolkit overhead (validation and dispatch, cached nested processors,
# MIME pattern matching); bench/run_media_toolkit.sh adds Python's fnmatch
# and re on the same cases.
add_executable(vexo_bench_media_toolkit ${CMAKE_CURRENT_LIST_DIR}/media_toolkit_bench.cc)
target_link_libraries(vexo_bench_media_toolkit PRIVATE vexo_mm_media_toolkit benchmark::benchmark)
target_compile_options(vexo_bench_media_toolkit PRIVATE -Wno-mismatched-new-delete)
