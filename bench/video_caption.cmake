# Captioning a whole video through the preset against an instant loopback
# Gemini fake, whole and by stage (needs the GStreamer base for the frame
# sampler and the fixtures, and the test server); bench/run_video_caption.sh
# builds and runs it next to gst-launch-1.0 and ffmpeg doing the sampling.
if(TARGET vexo_mm_gst_base AND TARGET vexo_testing_http_server)
  add_executable(vexo_bench_video_caption ${CMAKE_CURRENT_LIST_DIR}/video_caption_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_video_caption PRIVATE vexo_mm_video_to_caption
    vexo_inference_lm_invoker vexo_support_json_repair vexo_support_gst vexo_testing_http_server
    nlohmann_json::nlohmann_json benchmark::benchmark)
  target_compile_options(vexo_bench_video_caption PRIVATE -Wno-mismatched-new-delete)
endif()
