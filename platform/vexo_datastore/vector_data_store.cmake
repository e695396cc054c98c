# The Elasticsearch vector store (vector_data_store/): part of the router
# extra.
if(VEXO_WITH_ROUTER)
  vexo_library(NAME vexo_datastore_vector_data_store
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_data_store/elasticsearch_vector_data_store.cc
    PUBLIC vexo_asio vexo_core_errors vexo_inference_em_invoker vexo_support_value
    PRIVATE vexo_support_http vexo_support_pytext vexo_support_value_json
      nlohmann_json::nlohmann_json OpenSSL::Crypto)

  target_compile_options(vexo_datastore_vector_data_store PRIVATE -Wno-mismatched-new-delete)

  vexo_test(NAME vexo_datastore_vector_data_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_data_store/elasticsearch_vector_data_store_test.cc
    LIBS vexo_datastore_vector_data_store vexo_inference_em_invoker vexo_core_errors
      vexo_testing_router_fakes)
endif()
