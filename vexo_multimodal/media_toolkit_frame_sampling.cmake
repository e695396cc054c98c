# The frame sampling family (processor/frame_sampling_processor): the family
# base, the GStreamer backend's records and parameter table build without
# GStreamer, inside the media toolkit library; the GStreamer sampler itself
# goes into the GStreamer processors library (shared with the other
# GStreamer processor families: whichever file comes first creates it).
set(_vexo_mm_fsp ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/frame_sampling_processor)
target_sources(vexo_mm_media_toolkit PRIVATE ${_vexo_mm_fsp}/base.cc ${_vexo_mm_fsp}/gst_config.cc)

if(TARGET vexo_mm_gst_base)
  if(NOT TARGET vexo_mm_gst_processors)
    vexo_library(NAME vexo_mm_gst_processors
      SOURCES ${_vexo_mm_fsp}/gst_backend.cc
      PUBLIC vexo_mm_gst_base vexo_mm_media_toolkit vexo_support_records vexo_support_value
      PRIVATE vexo_mm_exceptions vexo_core_errors)
  else()
    target_sources(vexo_mm_gst_processors PRIVATE ${_vexo_mm_fsp}/gst_backend.cc)
  endif()
  target_link_libraries(vexo_mm_gst_processors PRIVATE vexo_support_gst vexo_mm_error_utils vexo_asio)
  # The family's registration defines the GStreamer sampler.
  target_link_libraries(vexo_mm_media_toolkit PUBLIC vexo_mm_gst_processors)

  vexo_test(NAME vexo_mm_frame_sampling_test
    SOURCES ${_vexo_mm_fsp}/gst_backend_test.cc
    LIBS vexo_mm_gst_processors vexo_support_gst vexo_mm_exceptions vexo_core_errors
         vexo_testing_media_fixtures vexo_testing_log_capture vexo_core_concurrency)
endif()
