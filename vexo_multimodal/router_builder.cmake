# The router builder (builder/helper/build_router): routers from RouterConfig
# records. Without the router extra it builds and raises the optional-package
# error at run time.
set(_vexo_mm_router_builder_router_libs)
if(VEXO_WITH_ROUTER)
  set(_vexo_mm_router_builder_router_libs vexo_pipeline_router vexo_inference_em_invoker
    vexo_datastore_vector_data_store)
endif()

vexo_library(NAME vexo_mm_router_builder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/builder/helper/build_router.cc
  PUBLIC vexo_pipeline_base_router vexo_mm_schema vexo_mm_constants
  PRIVATE ${_vexo_mm_router_builder_router_libs} vexo_core_retry vexo_core_errors
    vexo_core_optional_packages vexo_mm_safe_logger)
target_compile_definitions(vexo_mm_router_builder PRIVATE
  VEXO_WITH_ROUTER=$<BOOL:${VEXO_WITH_ROUTER}>)

if(VEXO_WITH_ROUTER)
  vexo_test(NAME vexo_mm_router_builder_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builder/helper/build_router_test.cc
    LIBS vexo_mm_router_builder ${_vexo_mm_router_builder_router_libs} vexo_core_retry
      vexo_core_errors vexo_core_optional_packages vexo_testing_log_capture
      vexo_testing_router_fakes vexo_testing_cloud_fakes)
endif()
