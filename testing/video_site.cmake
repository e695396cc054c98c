# A generated video served on loopback for tests of video-URL sources (needs
# the media fixtures, hence the GStreamer extra).
if(TARGET vexo_support_gst)
  vexo_library(NAME vexo_testing_video_site
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_site.cc
    PRIVATE vexo_testing_http_server vexo_testing_media_fixtures vexo_support_video_download)
endif()
