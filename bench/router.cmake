# Semantic routing over the image preset's 13 routes: in memory against a
# k-nearest search in the loopback Elasticsearch fake. Needs the test fakes
# (bench_build --with-tests) and the router extra.
if(TARGET vexo_testing_router_fakes AND TARGET vexo_pipeline_router)
  add_executable(vexo_bench_router ${CMAKE_CURRENT_LIST_DIR}/router_bench.cc)
  target_link_libraries(vexo_bench_router PRIVATE vexo_pipeline_router vexo_inference_em_invoker
    vexo_datastore_vector_data_store vexo_testing_router_fakes benchmark::benchmark)
  target_compile_options(vexo_bench_router PRIVATE -Wno-mismatched-new-delete)
endif()
