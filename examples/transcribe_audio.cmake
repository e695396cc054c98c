# transcribe_audio: one audio file (or a video's track) through the engine of
# the configured model or service; scripts/demo audio runs it.
if(TARGET vexo_mm_converter_builder)
  add_executable(transcribe_audio ${CMAKE_CURRENT_LIST_DIR}/transcribe_audio.cc)
  target_link_libraries(transcribe_audio PRIVATE vexo_mm_converter_builder vexo_mm_audio_to_text
    vexo_mm_media_toolkit
    vexo_mm_media_profiler vexo_mm_exceptions vexo_core_concurrency vexo_core_errors vexo_asio)
  target_compile_options(transcribe_audio PRIVATE -Wno-mismatched-new-delete)

  # Its test writes a WAV fixture with libsndfile (the audio extra).
  if(VEXO_BUILD_TESTS AND VEXO_WITH_AUDIO)
    vexo_test(NAME vexo_example_transcribe_audio_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/transcribe_audio_test.cc
      LIBS vexo_support_process vexo_testing_http_server vexo_testing_audio_fixtures)
    target_compile_definitions(vexo_example_transcribe_audio_test PRIVATE
      TRANSCRIBE_AUDIO_PATH="$<TARGET_FILE:transcribe_audio>")
    add_dependencies(vexo_example_transcribe_audio_test transcribe_audio)
  endif()
endif()
