# redact_text throughput; bench/run_redaction.sh compares it with Python's re.
add_executable(vexo_bench_redaction ${CMAKE_CURRENT_LIST_DIR}/redaction_bench.cc)
target_link_libraries(vexo_bench_redaction PRIVATE vexo_mm_redaction benchmark::benchmark)
