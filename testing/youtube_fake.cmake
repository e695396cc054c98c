# Loopback fake of the video platform's web host (watch page, player API,
# timed text) for transcript-client tests.
vexo_library(NAME vexo_testing_youtube_fake
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/youtube_fake.cc
  PUBLIC vexo_testing_http_server
  PRIVATE nlohmann_json::nlohmann_json)
