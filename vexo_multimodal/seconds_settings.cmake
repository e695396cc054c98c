# The one table of every public setting that takes seconds: what each makes
# of NaN, a negative, zero, a huge number, infinity and a normal value.
set(_vexo_mm_seconds_libs
  vexo_core_retry vexo_core_concurrency vexo_core_errors vexo_support_duration vexo_support_snowflake
  vexo_mm_sources vexo_testing_http_server vexo_testing_snowflake_fakes)
if(VEXO_WITH_AUDIO)
  list(APPEND _vexo_mm_seconds_libs vexo_mm_prosa_audio_to_text vexo_mm_google_cloud_audio_to_text
    vexo_mm_promptable_asr vexo_mm_transcript_fetch vexo_mm_audio_utils vexo_mm_exceptions
    vexo_testing_audio_fixtures vexo_testing_cloud_fakes vexo_testing_google_cloud_fakes)
endif()
if(TARGET vexo_mm_gst_processors)
  list(APPEND _vexo_mm_seconds_libs vexo_mm_gst_processors vexo_mm_media_toolkit vexo_testing_media_fixtures)
endif()
vexo_test(NAME vexo_mm_seconds_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/seconds_settings_test.cc
  LIBS ${_vexo_mm_seconds_libs})
if(TARGET vexo_mm_seconds_settings_test)
  target_compile_options(vexo_mm_seconds_settings_test PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(vexo_mm_seconds_settings_test PRIVATE
    VEXO_SECONDS_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>
    VEXO_SECONDS_WITH_GST=$<TARGET_EXISTS:vexo_mm_gst_processors>)
endif()
