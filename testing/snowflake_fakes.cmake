# In-process Snowflake session for engine tests (FakeSession), and the
# loopback fake of Snowflake's REST protocol with its stage storage.
vexo_library(NAME vexo_testing_fake_snowflake_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fake_snowflake_session.cc
  PUBLIC vexo_support_snowflake)

vexo_library(NAME vexo_testing_snowflake_fakes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/snowflake_fakes.cc
  PUBLIC vexo_testing_http_server
  PRIVATE vexo_testing_aws_sigv4 vexo_support_jwt OpenSSL::Crypto ZLIB::ZLIB nlohmann_json::nlohmann_json)
