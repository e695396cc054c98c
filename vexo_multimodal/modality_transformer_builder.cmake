# The modality transformer builder (builder/modality_transformer_builder),
# part of the builder package vexo_mm_builder.
vexo_library(NAME vexo_mm_modality_transformer_builder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/builder/modality_transformer_builder.cc
  PUBLIC vexo_mm_modality_transformer_base vexo_mm_constants vexo_support_strenum vexo_support_value
  PRIVATE vexo_mm_generic_image_transformer vexo_mm_standard_image_transformer vexo_core_errors
    vexo_mm_safe_logger)
target_compile_options(vexo_mm_modality_transformer_builder PRIVATE -Wno-mismatched-new-delete)
target_link_libraries(vexo_mm_builder INTERFACE vexo_mm_modality_transformer_builder)

vexo_test(NAME vexo_mm_modality_transformer_builder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/builder/modality_transformer_builder_test.cc
  LIBS vexo_mm_modality_transformer_builder vexo_mm_generic_image_transformer
    vexo_mm_image_to_mermaid vexo_testing_cloud_fakes vexo_testing_log_capture vexo_core_errors
    vexo_core_logging)
if(TARGET vexo_mm_modality_transformer_builder_test)
  target_compile_options(vexo_mm_modality_transformer_builder_test PRIVATE -Wno-mismatched-new-delete)
endif()

# Built transformers against the loopback embedding, model and Elasticsearch
# fakes (the routers are the router extra).
if(VEXO_WITH_ROUTER)
  vexo_test(NAME vexo_mm_modality_transformer_builder_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/builder/modality_transformer_builder_e2e_test.cc
    LIBS vexo_mm_builder vexo_mm_standard_image_transformer vexo_pipeline_router
      vexo_mm_image_codec vexo_testing_router_fakes vexo_testing_http_server
      vexo_testing_cloud_fakes nlohmann_json::nlohmann_json OpenSSL::Crypto PkgConfig::VIPS_CPP)
endif()
if(TARGET vexo_mm_modality_transformer_builder_e2e_test)
  target_compile_options(vexo_mm_modality_transformer_builder_e2e_test PRIVATE -Wno-mismatched-new-delete)
endif()
