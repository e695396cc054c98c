# The Snowflake speech engine (AI_TRANSCRIBE over a temporary stage) and its
# session configuration record.
set(_vexo_mm_sf_asr ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/asr)

vexo_library(NAME vexo_mm_snowflake_audio_to_text
  SOURCES ${_vexo_mm_sf_asr}/snowflake_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_support_records vexo_support_value vexo_support_kwargs_spec
  PRIVATE vexo_support_snowflake vexo_support_tempfiles vexo_support_pytext vexo_mm_audio_utils
    vexo_mm_exceptions vexo_mm_redaction vexo_mm_safe_logger vexo_mm_foundation_utils vexo_mm_sources
    vexo_mm_constants vexo_core_concurrency vexo_support_value_json)

if(VEXO_WITH_AUDIO)
vexo_test(NAME vexo_mm_snowflake_audio_to_text_test
  SOURCES ${_vexo_mm_sf_asr}/snowflake_audio_to_text_test.cc
          ${_vexo_mm_sf_asr}/snowflake_audio_to_text_e2e_test.cc
  LIBS vexo_mm_snowflake_audio_to_text vexo_testing_fake_snowflake_session vexo_testing_snowflake_fakes
    vexo_testing_cloud_fakes vexo_testing_audio_fixtures vexo_testing_log_capture vexo_support_tempfiles
    vexo_support_regex vexo_core_concurrency vexo_mm_exceptions)
endif()

# The audio package surface test reaches the engine through asr.h.
if(TARGET vexo_mm_audio_to_text_test)
  target_link_libraries(vexo_mm_audio_to_text_test PRIVATE vexo_mm_snowflake_audio_to_text)
endif()
