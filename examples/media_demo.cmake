# media_demo: the media toolkit on one video (profile, audio, 1 fps, 10 s
# segments) with no model; scripts/demo video runs it.
if(TARGET vexo_mm_gst_processors)
  add_executable(media_demo ${CMAKE_CURRENT_LIST_DIR}/media_demo.cc)
  target_link_libraries(media_demo PRIVATE vexo_mm_media_toolkit vexo_mm_media_profiler
    vexo_core_concurrency vexo_core_errors vexo_asio)
  target_compile_options(media_demo PRIVATE -Wno-mismatched-new-delete)
endif()
