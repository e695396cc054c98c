# Google Cloud Speech-to-Text engine (audio extra).
if(VEXO_WITH_AUDIO)
set(_vexo_mm_asr_dir ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/asr)
vexo_library(NAME vexo_mm_google_cloud_audio_to_text
  SOURCES ${_vexo_mm_asr_dir}/google_cloud_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_support_value vexo_support_kwargs_spec
  PRIVATE vexo_support_duration vexo_support_value_json vexo_support_google vexo_support_langtag vexo_mm_audio_utils vexo_mm_sources vexo_mm_exceptions
    vexo_core_concurrency vexo_core_logging OpenSSL::Crypto)
target_compile_options(vexo_mm_google_cloud_audio_to_text PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_google_cloud_audio_to_text_test
  SOURCES ${_vexo_mm_asr_dir}/google_cloud_audio_to_text_test.cc
  LIBS vexo_mm_google_cloud_audio_to_text vexo_support_google vexo_support_value_json vexo_support_regex vexo_mm_exceptions vexo_core_optional_packages
    vexo_testing_cloud_fakes vexo_testing_google_cloud_fakes vexo_testing_log_capture vexo_testing_audio_fixtures)
endif()
