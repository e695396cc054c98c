# Transcript-fetch converters: the fetched-transcript layer and the YouTube
# transcript fetcher over support/youtube.
set(_vexo_mm_tf ${CMAKE_CURRENT_LIST_DIR}/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch)

vexo_library(NAME vexo_mm_transcript_fetch
  SOURCES ${_vexo_mm_tf}/youtube_transcript_audio_to_text.cc
  PUBLIC vexo_mm_audio_to_text vexo_support_youtube vexo_support_kwargs_spec vexo_support_value vexo_asio
  PRIVATE vexo_core_concurrency vexo_core_logging vexo_mm_exceptions vexo_mm_sources
    vexo_support_duration vexo_support_http vexo_support_pytext vexo_support_regex)
target_compile_options(vexo_mm_transcript_fetch PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_mm_transcript_fetch_test
  SOURCES ${_vexo_mm_tf}/youtube_transcript_audio_to_text_test.cc
  LIBS vexo_mm_transcript_fetch vexo_core_optional_packages vexo_core_concurrency
    vexo_support_http vexo_testing_youtube_fake vexo_testing_cloud_fakes vexo_testing_log_capture)
if(TARGET vexo_mm_transcript_fetch_test)
  target_compile_options(vexo_mm_transcript_fetch_test PRIVATE -Wno-mismatched-new-delete)
  target_compile_definitions(vexo_mm_transcript_fetch_test PRIVATE
    VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>)
endif()
