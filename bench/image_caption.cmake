# Per-caption cost of the library against a model that answers at once: in
# process, and through a real invoker against a loopback provider (which needs
# the test server, so the benchmark is built with the tests).
if(TARGET vexo_testing_http_server)
  vexo_pkg_config(VIPS_CPP REQUIRED MODULES vips-cpp)
  add_executable(vexo_bench_image_caption ${CMAKE_CURRENT_LIST_DIR}/image_caption_bench.cc)
  target_link_libraries(vexo_bench_image_caption PRIVATE vexo_mm_image_to_caption
    vexo_inference_lm_invoker vexo_testing_http_server nlohmann_json::nlohmann_json
    PkgConfig::VIPS_CPP benchmark::benchmark)
  target_compile_options(vexo_bench_image_caption PRIVATE -Wno-mismatched-new-delete)
endif()
