# One table over every reader of a caller's local path (Attachment::from_path,
# get_media_binary's local files, the audio reader) and the inputs that must
# end at once: a FIFO with or without a writer, a terminal, an endless device,
# a path holding a NUL, a file past the media size cap.
vexo_test(NAME vexo_mm_local_file_readers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/local_file_readers_test.cc
  LIBS vexo_mm_sources vexo_mm_audio_utils vexo_mm_exceptions vexo_inference_attachment
       vexo_support_media_download vexo_support_tempfiles vexo_support_errors)
if(TARGET vexo_mm_local_file_readers_test)
  target_compile_definitions(vexo_mm_local_file_readers_test PRIVATE VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>)
  if(VEXO_WITH_AUDIO)
    target_link_libraries(vexo_mm_local_file_readers_test PRIVATE vexo_testing_audio_fixtures)
  endif()
endif()
