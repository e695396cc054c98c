# The router interface (router/base_router.h, header only). It is there in
# every build, so code that holds a router compiles without the router extra;
# the routers themselves come with VEXO_WITH_ROUTER.
add_library(vexo_pipeline_base_router INTERFACE)
target_include_directories(vexo_pipeline_base_router INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include>)
target_link_libraries(vexo_pipeline_base_router INTERFACE
  vexo_asio vexo_inference_attachment vexo_support_value)

# The routers (presets, encoder, semantic and language-model routers): the
# router extra.
if(VEXO_WITH_ROUTER)
  vexo_library(NAME vexo_pipeline_router
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/router/presets.cc
      ${CMAKE_CURRENT_LIST_DIR}/router/aurelio_semantic_router/encoders.cc
      ${CMAKE_CURRENT_LIST_DIR}/router/aurelio_semantic_router/aurelio_semantic_router.cc
      ${CMAKE_CURRENT_LIST_DIR}/router/lm_based_router/lm_based_router.cc
    PUBLIC vexo_pipeline_base_router vexo_inference_em_invoker vexo_inference_request_processor
      vexo_datastore_vector_data_store
    PRIVATE vexo_core_errors vexo_support_json_repair)

  vexo_test(NAME vexo_pipeline_router_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/router/router_test.cc
    LIBS vexo_pipeline_router vexo_core_errors vexo_testing_router_fakes vexo_testing_http_server
      vexo_testing_cloud_fakes nlohmann_json::nlohmann_json)
endif()
