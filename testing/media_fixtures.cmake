# Media fixtures made with GStreamer test sources (needs the GStreamer extra).
if(TARGET vexo_support_gst)
  vexo_library(NAME vexo_testing_media_fixtures
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_fixtures.cc
    PRIVATE vexo_support_gst)
  vexo_test(NAME vexo_testing_media_fixtures_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_fixtures_test.cc
    LIBS vexo_testing_media_fixtures vexo_support_tempfiles)
endif()
