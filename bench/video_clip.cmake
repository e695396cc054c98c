# GstVideoClipProcessor next to ffmpeg; bench/run_video_clip.sh builds and
# runs it.
if(TARGET vexo_mm_gst_processors)
  add_executable(vexo_bench_video_clip ${CMAKE_CURRENT_LIST_DIR}/video_clip_bench.cc
    ${PROJECT_SOURCE_DIR}/testing/media_fixtures.cc)
  target_link_libraries(vexo_bench_video_clip PRIVATE vexo_mm_gst_processors vexo_mm_media_toolkit
    vexo_core_concurrency vexo_support_gst)
endif()
