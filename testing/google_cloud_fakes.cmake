# Loopback fakes of Google Cloud Speech-to-Text and Cloud Storage.
vexo_library(NAME vexo_testing_google_cloud_fakes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/google_cloud_fakes.cc
  PUBLIC vexo_testing_http_server
  PRIVATE nlohmann_json::nlohmann_json)
