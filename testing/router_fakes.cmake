# Loopback fakes for the router paths: an embedding server (TwelveLabs- and
# OpenAI-compatible) and an Elasticsearch. Shared by tests and benchmarks.
vexo_library(NAME vexo_testing_router_fakes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/embedding_fakes.cc
    ${CMAKE_CURRENT_LIST_DIR}/elasticsearch_fake.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_testing_http_server nlohmann_json::nlohmann_json OpenSSL::Crypto)
