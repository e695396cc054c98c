# Snowflake stage uploads against curl -T and openssl enc, and the engine's
# per-conversion overhead (needs the test helpers; bench/run_snowflake.sh
# configures that).
if(TARGET vexo_testing_snowflake_fakes AND TARGET vexo_testing_audio_fixtures)
  add_executable(vexo_bench_snowflake ${CMAKE_CURRENT_LIST_DIR}/snowflake_bench.cc)
  target_link_libraries(vexo_bench_snowflake PRIVATE vexo_mm_snowflake_audio_to_text vexo_support_snowflake
    vexo_testing_snowflake_fakes vexo_testing_fake_snowflake_session vexo_testing_cloud_fakes
    vexo_testing_audio_fixtures vexo_core_concurrency benchmark::benchmark)
endif()
