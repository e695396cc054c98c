# Loopback HTTP server for tests (HttpServer over cpp-httplib). The Debian
# build of cpp-httplib is compiled with these features; its header must see
# the same definitions, or its classes have another layout than the library's.
vexo_library(NAME vexo_testing_http_server
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_server.cc
  PUBLIC vexo_httplib)
target_compile_definitions(vexo_testing_http_server PUBLIC
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(vexo_testing_http_server PUBLIC OpenSSL::SSL OpenSSL::Crypto)

# Signature checks for loopback fakes of AWS services.
vexo_library(NAME vexo_testing_aws_sigv4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aws_sigv4.cc
  PUBLIC vexo_testing_http_server)

# Loopback fakes of S3 and of Google's token endpoint, scoped environment and
# temporary folders.
vexo_library(NAME vexo_testing_cloud_fakes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_fakes.cc
  PUBLIC vexo_testing_http_server
  PRIVATE vexo_testing_aws_sigv4 OpenSSL::Crypto nlohmann_json::nlohmann_json)
