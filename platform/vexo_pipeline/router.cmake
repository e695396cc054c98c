# The router interface (router/base_router.h, header only). It is there in
# every build, so code that holds a router compiles without the router extra;
# the routers themselves come with VEXO_WITH_ROUTER.
add_library(vexo_pipeline_base_router INTERFACE)
target_include_directories(vexo_pipeline_base_router INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:include>)
target_link_libraries(vexo_pipeline_base_router INTERFACE
  vexo_asio vexo_inference_attachment vexo_support_value)
