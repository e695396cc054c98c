# Embedding invokers (em_invoker/): the base with its retry loop, the
# TwelveLabs-compatible multimodal and the OpenAI-compatible text invokers,
# and build_em_invoker.
vexo_library(NAME vexo_inference_em_invoker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/em_invoker/em_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/em_invoker/em_http.cc
    ${CMAKE_CURRENT_LIST_DIR}/em_invoker/twelvelabs_em_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/em_invoker/openai_em_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/em_invoker/build_em_invoker.cc
  PUBLIC vexo_asio vexo_core_retry vexo_inference_attachment vexo_inference_model_id
    vexo_inference_exceptions
  PRIVATE vexo_inference_lm_invoker vexo_inference_kwargs vexo_core_errors vexo_support_http
    nlohmann_json::nlohmann_json fmt::fmt)

vexo_test(NAME vexo_inference_em_invoker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/em_invoker/em_invoker_test.cc
  LIBS vexo_inference_em_invoker vexo_core_errors vexo_testing_router_fakes
    vexo_testing_cloud_fakes)
