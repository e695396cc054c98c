# Language-model transcription (audio_to_transcript/lm_based): the presets,
# the LM-based transcriber and the Gemini wrapper.
set(_vexo_mm_lmasr ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/lm_based)

vexo_library(NAME vexo_mm_lm_based_audio_to_text
  SOURCES
    ${_vexo_mm_lmasr}/preset_audio_to_transcript.cc
    ${_vexo_mm_lmasr}/lm_based_audio_to_transcript.cc
    ${_vexo_mm_lmasr}/gemini_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_inference_request_processor vexo_inference_attachment
    vexo_support_kwargs_spec vexo_support_value vexo_asio
  PRIVATE vexo_core_concurrency vexo_core_errors vexo_core_imports vexo_inference_exceptions vexo_mm_exceptions
    vexo_mm_sources vexo_mm_audio_utils vexo_mm_foundation_utils vexo_support_http vexo_support_pytext
    vexo_support_records vexo_support_value_json vexo_support_google vexo_core_retry)
target_compile_options(vexo_mm_lm_based_audio_to_text PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_lm_based_audio_to_text_test
  SOURCES
    ${_vexo_mm_lmasr}/preset_audio_to_transcript_test.cc
    ${_vexo_mm_lmasr}/lm_based_audio_to_transcript_test.cc
    ${_vexo_mm_lmasr}/lm_based_audio_to_transcript_e2e_test.cc
    ${_vexo_mm_lmasr}/gemini_audio_to_text_test.cc
  LIBS vexo_mm_lm_based_audio_to_text vexo_mm_exceptions vexo_core_concurrency vexo_core_errors
    vexo_inference_exceptions vexo_testing_http_server vexo_testing_log_capture vexo_support_records
    vexo_support_value_json vexo_support_tempfiles vexo_testing_cloud_fakes vexo_inference_lm_invoker nlohmann_json::nlohmann_json)
if(TARGET vexo_mm_lm_based_audio_to_text_test)
  target_compile_options(vexo_mm_lm_based_audio_to_text_test PRIVATE -Wno-mismatched-new-delete)
  if(VEXO_WITH_AUDIO)
    target_link_libraries(vexo_mm_lm_based_audio_to_text_test PRIVATE vexo_testing_audio_fixtures)
    target_compile_definitions(vexo_mm_lm_based_audio_to_text_test PRIVATE VEXO_TEST_AUDIO_FIXTURES=1)
  endif()
endif()

# The audio package surface test includes this package.
if(TARGET vexo_mm_audio_to_text_test)
  target_link_libraries(vexo_mm_audio_to_text_test PRIVATE vexo_mm_lm_based_audio_to_text)
endif()
