# Language-model invocation: messages and answers (schema/message,
# schema/lm_output), invoker errors, prompt builder, invokers (OpenAI-compatible
# chat completions, Gemini) and request processors.
add_library(vexo_inference_lm_schema INTERFACE)
target_link_libraries(vexo_inference_lm_schema INTERFACE
  vexo_inference_attachment vexo_support_strenum vexo_support_value)

vexo_library(NAME vexo_inference_exceptions
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exceptions.cc
  PUBLIC vexo_core_errors)

vexo_library(NAME vexo_inference_kwargs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/kwargs.cc
  PUBLIC vexo_support_value vexo_inference_model_id
  PRIVATE vexo_core_errors fmt::fmt)

vexo_library(NAME vexo_inference_json_answer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/json_answer.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_support_pytext vexo_support_value_json)

vexo_library(NAME vexo_inference_prompt_builder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prompt_builder/prompt_builder.cc
  PUBLIC vexo_inference_lm_schema
  PRIVATE vexo_inference_kwargs vexo_core_errors vexo_support_pytext)

vexo_library(NAME vexo_inference_lm_invoker
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/lm_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/http_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/openai_chat_completions_lm_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/google_lm_invoker.cc
    ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/build_lm_invoker.cc
  PUBLIC vexo_asio vexo_core_retry vexo_inference_lm_schema vexo_inference_model_id
    vexo_inference_exceptions
  PRIVATE vexo_inference_kwargs vexo_inference_json_answer vexo_core_errors vexo_support_http
    vexo_support_google vexo_support_pytext vexo_support_value_json vexo_support_json_repair
    nlohmann_json::nlohmann_json fmt::fmt OpenSSL::Crypto)

vexo_library(NAME vexo_inference_request_processor
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/request_processor/lm_request_processor.cc
    ${CMAKE_CURRENT_LIST_DIR}/request_processor/build_lm_request_processor.cc
    ${CMAKE_CURRENT_LIST_DIR}/request_processor/fallback_lm_request_processor.cc
  PUBLIC vexo_inference_prompt_builder vexo_inference_lm_invoker vexo_inference_kwargs
  PRIVATE vexo_inference_json_answer vexo_core_errors vexo_core_logging)

vexo_test(NAME vexo_inference_prompt_builder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prompt_builder/prompt_builder_test.cc
  LIBS vexo_inference_prompt_builder vexo_core_errors)

vexo_test(NAME vexo_inference_lm_invoker_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lm_invoker/lm_invoker_test.cc
  LIBS vexo_inference_lm_invoker vexo_core_concurrency vexo_testing_http_server
    vexo_testing_cloud_fakes vexo_support_google vexo_support_value_json
    nlohmann_json::nlohmann_json OpenSSL::Crypto)

vexo_test(NAME vexo_inference_request_processor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_processor/lm_request_processor_test.cc
  LIBS vexo_inference_request_processor vexo_core_concurrency vexo_core_errors vexo_core_logging
    vexo_testing_log_capture)
