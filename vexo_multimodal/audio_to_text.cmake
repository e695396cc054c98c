# The audio-to-text framework: the converter root of the audio family and its
# transcript layers (audio_to_text, audio_to_transcript, asr), transcript
# results (result_utils), the speech-engine error helpers (asr/asr_errors) and
# the prompt-accepting engine base (asr/promptable_asr).
set(_vexo_mm_a2t ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text)
set(_vexo_mm_asr ${_vexo_mm_a2t}/audio_to_transcript/asr)

vexo_library(NAME vexo_mm_audio_to_text
  SOURCES
    ${_vexo_mm_a2t}/audio_to_text.cc
    ${_vexo_mm_a2t}/result_utils.cc
    ${_vexo_mm_asr}/asr_errors.cc
    ${_vexo_mm_asr}/promptable_asr/promptable_asr_audio_to_transcript.cc
  PUBLIC vexo_asio vexo_mm_converter_base vexo_core_component vexo_core_schema vexo_mm_schema
    vexo_mm_exceptions vexo_support_value vexo_inference_prompt_builder
  PRIVATE vexo_core_errors vexo_core_imports vexo_core_optional_packages vexo_mm_redaction vexo_mm_sources
    vexo_mm_audio_utils vexo_mm_constants vexo_support_pytext vexo_support_records
    vexo_support_openai_errors)
target_compile_options(vexo_mm_audio_to_text PRIVATE -Wno-mismatched-new-delete)

# The tests write audio fixtures with libsndfile.
if(VEXO_WITH_AUDIO)
vexo_test(NAME vexo_mm_audio_to_text_test
  SOURCES
    ${_vexo_mm_a2t}/audio_to_text_test.cc
    ${_vexo_mm_a2t}/audio_package_test.cc
    ${_vexo_mm_a2t}/audio_to_text_e2e_test.cc
    ${_vexo_mm_a2t}/result_utils_test.cc
    ${_vexo_mm_asr}/asr_errors_test.cc
    ${_vexo_mm_asr}/promptable_asr/promptable_asr_audio_to_transcript_test.cc
  LIBS vexo_mm_audio_to_text vexo_mm_exceptions vexo_core_optional_packages
    vexo_testing_log_capture vexo_core_errors vexo_support_records vexo_support_openai_errors
    vexo_testing_audio_fixtures vexo_testing_http_server vexo_mm_audio_utils vexo_support_tempfiles
    vexo_support_jwt)
endif()
