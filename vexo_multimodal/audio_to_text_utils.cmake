# Audio helpers of the speech engines (utils/audio_to_text_utils): source
# resolution (file, base64, URL, video platform) and the format helpers over
# memory, on the one decoder and FLAC encoder (utils/audio_codec, only with
# the audio facility).
vexo_library(NAME vexo_mm_audio_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/audio_to_text_utils.cc
  PUBLIC vexo_support_value vexo_core_errors vexo_asio
  PRIVATE vexo_mm_sources vexo_mm_exceptions vexo_core_logging vexo_core_concurrency vexo_core_optional_packages
          vexo_support_duration vexo_support_http vexo_support_media_download vexo_support_pytext
          vexo_support_tempfiles vexo_support_video_download)
target_compile_definitions(vexo_mm_audio_utils PRIVATE VEXO_WITH_AUDIO=$<BOOL:${VEXO_WITH_AUDIO}>)
if(VEXO_WITH_AUDIO)
  target_sources(vexo_mm_audio_utils PRIVATE ${CMAKE_CURRENT_LIST_DIR}/utils/audio_codec.cc)
  target_link_libraries(vexo_mm_audio_utils PRIVATE PkgConfig::SNDFILE PkgConfig::MPG123)
endif()
target_compile_options(vexo_mm_audio_utils PRIVATE -Wno-mismatched-new-delete)

if(VEXO_WITH_AUDIO)
vexo_test(NAME vexo_mm_audio_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/audio_to_text_utils_test.cc
  LIBS vexo_mm_audio_utils vexo_core_optional_packages vexo_support_video_download
       vexo_support_media_download
       vexo_support_tempfiles vexo_testing_http_server vexo_testing_log_capture
       vexo_testing_audio_fixtures vexo_support_jwt vexo_mm_exceptions)
endif()
