# The media-source resolver against base64 -d and curl on the same 1 MB and
# 20 MB inputs; bench/run_sources.sh builds and runs it. bench/tool_compare.h
# holds the tool runner and the ratio table.
add_executable(vexo_bench_sources ${CMAKE_CURRENT_LIST_DIR}/sources_bench.cc)
target_link_libraries(vexo_bench_sources PRIVATE vexo_mm_sources vexo_asio benchmark::benchmark)
