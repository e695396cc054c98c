# The standard image transformer against its converter alone, and semantic
# routing in memory against routing through the loopback Elasticsearch (the
# router extra; the fakes come with the tests, so it is built with them).
if(VEXO_WITH_ROUTER AND TARGET vexo_testing_router_fakes)
  add_executable(vexo_bench_transformer ${CMAKE_CURRENT_LIST_DIR}/transformer_bench.cc)
  target_link_libraries(vexo_bench_transformer PRIVATE vexo_mm_standard_image_transformer
    vexo_mm_image_to_caption vexo_inference_request_processor vexo_pipeline_router
    vexo_datastore_vector_data_store vexo_testing_router_fakes PkgConfig::VIPS_CPP
    benchmark::benchmark)
  target_compile_options(vexo_bench_transformer PRIVATE -Wno-mismatched-new-delete)
endif()
