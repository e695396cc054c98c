# How long a cancelled call that waits for a worker-pool thread takes to end
# while the pool is full (bench/run_worker_pool.sh builds and runs it); the
# GStreamer worker's form only with the GStreamer base.
add_executable(vexo_bench_worker_pool ${CMAKE_CURRENT_LIST_DIR}/worker_pool_bench.cc)
target_link_libraries(vexo_bench_worker_pool PRIVATE vexo_core_concurrency benchmark::benchmark)
target_compile_options(vexo_bench_worker_pool PRIVATE -Wno-mismatched-new-delete)
if(TARGET vexo_mm_gst_base)
  target_link_libraries(vexo_bench_worker_pool PRIVATE vexo_mm_gst_base)
  target_compile_definitions(vexo_bench_worker_pool PRIVATE VEXO_BENCH_GST_WORKER=1)
endif()
