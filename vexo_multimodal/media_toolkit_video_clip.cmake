# The GStreamer clip processor (processor/video_clip_processor/gst_backend):
# its settings records and window rule, in the GStreamer processors library.
if(TARGET vexo_mm_gst_base)
  set(_vexo_mm_vcp ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/video_clip_processor)
  if(NOT TARGET vexo_mm_gst_processors)
    vexo_library(NAME vexo_mm_gst_processors
      SOURCES ${_vexo_mm_vcp}/gst_backend.cc
      PUBLIC vexo_mm_gst_base vexo_mm_media_toolkit vexo_support_records vexo_support_value
      PRIVATE vexo_mm_exceptions vexo_core_errors)
  else()
    target_sources(vexo_mm_gst_processors PRIVATE ${_vexo_mm_vcp}/gst_backend.cc)
  endif()

  vexo_test(NAME vexo_mm_video_clip_gst_test
    SOURCES ${_vexo_mm_vcp}/gst_backend_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_exceptions vexo_core_errors)
endif()
