# Tiny audio files written by libsndfile for tests (audio_fixtures.h).
if(VEXO_WITH_AUDIO)
  vexo_library(NAME vexo_testing_audio_fixtures
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_fixtures.cc
    PUBLIC vexo_support_value
    PRIVATE PkgConfig::SNDFILE vexo_support_video_download)
endif()
