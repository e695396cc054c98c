# Prosa speech-to-text engine (audio extra). The service's base URL is a build
# setting.
set(VEXO_MM_PROSA_STT_BASE_URL "https://api.prosa.ai/v2/speech/stt" CACHE STRING
  "Default base URL of the Prosa speech-to-text job API")
if(VEXO_WITH_AUDIO)
set(_vexo_mm_asr_dir ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/asr)
vexo_library(NAME vexo_mm_prosa_audio_to_text
  SOURCES ${_vexo_mm_asr_dir}/prosa_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_support_value vexo_support_kwargs_spec
  PRIVATE vexo_support_duration vexo_support_value_json vexo_support_http vexo_support_pytext vexo_support_records vexo_mm_audio_utils vexo_mm_sources
    vexo_mm_exceptions vexo_core_concurrency vexo_core_logging vexo_core_imports fmt::fmt)
target_compile_definitions(vexo_mm_prosa_audio_to_text PRIVATE
  VEXO_MM_PROSA_STT_BASE_URL="${VEXO_MM_PROSA_STT_BASE_URL}")
target_compile_options(vexo_mm_prosa_audio_to_text PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_prosa_audio_to_text_test
  SOURCES ${_vexo_mm_asr_dir}/prosa_audio_to_text_test.cc
  LIBS vexo_mm_prosa_audio_to_text vexo_mm_exceptions vexo_mm_sources vexo_support_value_json vexo_core_imports vexo_testing_cloud_fakes vexo_testing_http_server
    vexo_testing_log_capture vexo_testing_audio_fixtures)
endif()
