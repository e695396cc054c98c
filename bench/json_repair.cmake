# Lenient JSON reading: a malformed 200-item answer against a strict parse.
add_executable(vexo_bench_json_repair ${CMAKE_CURRENT_LIST_DIR}/json_repair_bench.cc)
target_link_libraries(vexo_bench_json_repair PRIVATE vexo_support_json_repair
  nlohmann_json::nlohmann_json benchmark::benchmark)
