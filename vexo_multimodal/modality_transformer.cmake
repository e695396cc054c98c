# Modality transformers: the transformer base and the image transformer
# (modality_transformer/), the generic image transformer with its defaults,
# and the standard image transformer with its defaults and presets.
set(_vexo_mm_mt ${CMAKE_CURRENT_LIST_DIR}/modality_transformer)
set(_vexo_mm_imt ${_vexo_mm_mt}/image_modality_transformer)

vexo_library(NAME vexo_mm_modality_transformer_base
  SOURCES
    ${_vexo_mm_mt}/modality_transformer.cc
    ${_vexo_mm_imt}/image_modality_transformer.cc
  PUBLIC vexo_core_component vexo_mm_schema vexo_mm_converter_base vexo_support_records
  PRIVATE vexo_mm_result_utils vexo_core_errors)
target_compile_options(vexo_mm_modality_transformer_base PRIVATE -Wno-mismatched-new-delete)

vexo_library(NAME vexo_mm_generic_image_transformer
  SOURCES
    ${_vexo_mm_imt}/generic_image_modality_transformer/defaults.cc
    ${_vexo_mm_imt}/generic_image_modality_transformer/generic_image_modality_transformer.cc
  PUBLIC vexo_mm_modality_transformer_base
  PRIVATE vexo_mm_converter_builder vexo_mm_constants vexo_core_errors vexo_core_logging)
target_compile_options(vexo_mm_generic_image_transformer PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_modality_transformer_test
  SOURCES
    ${_vexo_mm_imt}/image_modality_transformer_test.cc
    ${_vexo_mm_imt}/generic_image_modality_transformer/generic_image_modality_transformer_test.cc
  LIBS vexo_mm_generic_image_transformer vexo_mm_converter_builder vexo_mm_image_to_caption
    vexo_mm_image_to_mermaid vexo_testing_cloud_fakes vexo_mm_schema vexo_core_errors
    vexo_core_logging vexo_testing_log_capture vexo_pipeline_base_router vexo_asio)
if(TARGET vexo_mm_modality_transformer_test)
  target_compile_options(vexo_mm_modality_transformer_test PRIVATE -Wno-mismatched-new-delete)
endif()

vexo_library(NAME vexo_mm_standard_image_transformer_defaults
  SOURCES ${_vexo_mm_imt}/standard_image_modality_transformer/defaults.cc
  PUBLIC vexo_mm_modality_transformer_base
  PRIVATE vexo_mm_constants)
vexo_test(NAME vexo_mm_standard_image_transformer_defaults_test
  SOURCES ${_vexo_mm_imt}/standard_image_modality_transformer/defaults_test.cc
  LIBS vexo_mm_standard_image_transformer_defaults vexo_mm_schema)

set(_vexo_mm_imt_routers)
if(VEXO_WITH_ROUTER)
  set(_vexo_mm_imt_routers vexo_pipeline_router)
endif()
vexo_library(NAME vexo_mm_standard_image_transformer
  SOURCES
    ${_vexo_mm_imt}/standard_image_modality_transformer/preset.cc
    ${_vexo_mm_imt}/standard_image_modality_transformer/standard_image_modality_transformer.cc
  PUBLIC vexo_mm_standard_image_transformer_defaults vexo_pipeline_base_router vexo_core_logging
  PRIVATE ${_vexo_mm_imt_routers} vexo_mm_router_builder vexo_mm_converter_builder vexo_mm_image_to_caption
    vexo_mm_image_to_mermaid vexo_mm_image_utils vexo_inference_attachment vexo_core_concurrency
    vexo_core_optional_packages vexo_core_errors vexo_mm_constants)
target_compile_options(vexo_mm_standard_image_transformer PRIVATE -Wno-mismatched-new-delete)
target_compile_definitions(vexo_mm_standard_image_transformer PRIVATE
  VEXO_WITH_ROUTER=$<BOOL:${VEXO_WITH_ROUTER}>)
vexo_test(NAME vexo_mm_standard_image_transformer_test
  SOURCES ${_vexo_mm_imt}/standard_image_modality_transformer/standard_image_modality_transformer_test.cc
  LIBS vexo_mm_standard_image_transformer vexo_mm_generic_image_transformer vexo_mm_image_codec
    vexo_testing_cloud_fakes
    vexo_testing_log_capture vexo_core_optional_packages vexo_core_errors vexo_asio
    PkgConfig::VIPS_CPP)
if(TARGET vexo_mm_standard_image_transformer_test)
  target_compile_options(vexo_mm_standard_image_transformer_test PRIVATE -Wno-mismatched-new-delete)
endif()
if(VEXO_WITH_ROUTER)
  vexo_test(NAME vexo_mm_standard_image_transformer_preset_test
    SOURCES ${_vexo_mm_imt}/standard_image_modality_transformer/preset_test.cc
    LIBS vexo_mm_standard_image_transformer vexo_pipeline_router vexo_mm_image_to_caption
      vexo_mm_image_to_mermaid vexo_testing_cloud_fakes vexo_core_optional_packages vexo_core_errors)
endif()
if(TARGET vexo_mm_standard_image_transformer_preset_test)
  target_compile_options(vexo_mm_standard_image_transformer_preset_test PRIVATE -Wno-mismatched-new-delete)
endif()
