# media_demo: the media toolkit on one video (profile, audio, 1 fps, 10 s
# segments) with no model, then hybrid captioning when a model is configured;
# scripts/demo video runs it.
if(TARGET vexo_mm_gst_processors)
  add_executable(media_demo ${CMAKE_CURRENT_LIST_DIR}/media_demo.cc)
  target_link_libraries(media_demo PRIVATE vexo_mm_media_toolkit vexo_mm_media_profiler
    vexo_mm_hybrid_video_to_caption vexo_mm_video_to_caption vexo_core_concurrency
    vexo_core_errors vexo_asio)
  target_compile_options(media_demo PRIVATE -Wno-mismatched-new-delete)
endif()

if(TARGET media_demo AND VEXO_BUILD_TESTS)
  vexo_test(NAME vexo_example_media_demo_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_demo_test.cc
    LIBS vexo_support_process vexo_testing_media_fixtures vexo_testing_http_server
      nlohmann_json::nlohmann_json OpenSSL::Crypto)
  target_compile_definitions(vexo_example_media_demo_test PRIVATE
    MEDIA_DEMO_PATH="$<TARGET_FILE:media_demo>")
  add_dependencies(vexo_example_media_demo_test media_demo)
endif()
