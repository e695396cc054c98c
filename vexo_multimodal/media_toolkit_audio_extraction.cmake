# The audio extraction family (processor/audio_extraction_processor): the
# family base and the GStreamer backend's records, output-format rule and
# parameter table build without GStreamer, inside the media toolkit library;
# the GStreamer extractor itself goes into the GStreamer processors library
# (shared with the other GStreamer processor families: whichever file comes
# first creates it).
set(_vexo_mm_aep ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/audio_extraction_processor)
target_sources(vexo_mm_media_toolkit PRIVATE ${_vexo_mm_aep}/base.cc ${_vexo_mm_aep}/gst_config.cc)

vexo_test(NAME vexo_mm_audio_extraction_family_test
  SOURCES ${_vexo_mm_aep}/base_test.cc
  LIBS vexo_mm_media_toolkit vexo_core_errors)

if(TARGET vexo_mm_gst_base)
  vexo_pkg_config(GST_PBUTILS REQUIRED MODULES gstreamer-pbutils-1.0)
  if(NOT TARGET vexo_mm_gst_processors)
    vexo_library(NAME vexo_mm_gst_processors
      SOURCES ${_vexo_mm_aep}/gst_backend.cc
      PUBLIC vexo_mm_gst_base vexo_mm_media_toolkit vexo_support_records vexo_support_value
      PRIVATE vexo_mm_exceptions vexo_core_errors)
  else()
    target_sources(vexo_mm_gst_processors PRIVATE ${_vexo_mm_aep}/gst_backend.cc)
  endif()
  target_link_libraries(vexo_mm_gst_processors PRIVATE vexo_support_gst PkgConfig::GST_PBUTILS vexo_asio)
  # The family's registration defines the GStreamer extractor.
  target_link_libraries(vexo_mm_media_toolkit PUBLIC vexo_mm_gst_processors)

  vexo_pkg_config(SNDFILE MODULES sndfile)
  vexo_test(NAME vexo_mm_audio_extraction_test
    SOURCES ${_vexo_mm_aep}/gst_backend_test.cc
    LIBS vexo_mm_gst_processors vexo_support_gst vexo_mm_exceptions vexo_core_errors
         vexo_testing_media_fixtures vexo_testing_log_capture vexo_core_concurrency vexo_support_process
         PkgConfig::SNDFILE)
endif()
