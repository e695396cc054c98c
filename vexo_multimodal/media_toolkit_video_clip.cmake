# The video clip family (processor/video_clip_processor): its base and the
# GStreamer backend's window rule and records (gst_config) build without
# GStreamer, inside the media toolkit library; the GStreamer clip processor
# (gst_backend) goes into the GStreamer processors library, which the media
# toolkit then links so that its registration table defines it.
set(_vexo_mm_vcp ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/video_clip_processor)
target_sources(vexo_mm_media_toolkit PRIVATE ${_vexo_mm_vcp}/base.cc ${_vexo_mm_vcp}/gst_config.cc)

if(TARGET vexo_mm_gst_base)
  if(NOT TARGET vexo_mm_gst_processors)
    vexo_library(NAME vexo_mm_gst_processors
      SOURCES ${_vexo_mm_vcp}/gst_backend.cc
      PUBLIC vexo_mm_gst_base vexo_mm_media_toolkit vexo_support_records vexo_support_value
      PRIVATE vexo_mm_exceptions vexo_core_errors)
  else()
    target_sources(vexo_mm_gst_processors PRIVATE ${_vexo_mm_vcp}/gst_backend.cc)
  endif()
  target_link_libraries(vexo_mm_gst_processors
    PRIVATE vexo_support_gst vexo_support_pytext vexo_mm_error_utils vexo_core_concurrency)
  target_link_libraries(vexo_mm_media_toolkit PUBLIC vexo_mm_gst_processors)
  target_compile_definitions(vexo_mm_media_toolkit PRIVATE VEXO_MM_WITH_GST_VIDEO_CLIP)

  vexo_test(NAME vexo_mm_video_clip_gst_test
    SOURCES ${_vexo_mm_vcp}/gst_backend_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_exceptions vexo_core_errors)
endif()

# Clipping real media: fixtures from GStreamer test sources, clips read back
# with libavformat and OpenCV.
if(TARGET vexo_mm_gst_processors AND TARGET vexo_opencv AND LIBAVFORMAT_FOUND)
  vexo_test(NAME vexo_mm_video_clip_e2e_test
    SOURCES ${_vexo_mm_vcp}/gst_backend_clip_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_media_toolkit vexo_mm_exceptions vexo_core_errors
         vexo_core_concurrency vexo_support_tempfiles vexo_testing_media_fixtures
         vexo_testing_log_capture vexo_opencv PkgConfig::LIBAVFORMAT)
endif()
