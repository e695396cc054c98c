# GStreamer processing base (extra "video-gst"): the shared processor frame,
# encoder selection, transcode recipe, bus loop and error mapping.
# Its GStreamer-free half (backends/gst_base_config) is part of the media
# toolkit library (media_toolkit.cmake).
if(TARGET vexo_support_gst)
  set(_vexo_mm_backends ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/backends)
  vexo_pkg_config(SNDFILE MODULES sndfile)
  vexo_library(NAME vexo_mm_gst_base
    SOURCES ${_vexo_mm_backends}/base_gstreamer_processor.cc ${_vexo_mm_backends}/decoder_threads.cc
    PUBLIC vexo_mm_media_toolkit vexo_support_tempfiles vexo_core_logging vexo_inference_attachment
           vexo_support_records vexo_support_value vexo_asio
    PRIVATE vexo_support_gst vexo_mm_exceptions vexo_mm_gst_utils vexo_mm_native_logs
            vexo_core_concurrency vexo_core_errors vexo_support_duration OpenSSL::Crypto)

  vexo_test(NAME vexo_mm_gst_base_test
    SOURCES ${_vexo_mm_backends}/base_gstreamer_processor_test.cc
    LIBS vexo_mm_gst_base vexo_support_gst vexo_mm_exceptions vexo_testing_media_fixtures
         vexo_testing_log_capture vexo_testing_cloud_fakes vexo_core_concurrency PkgConfig::SNDFILE)

  # The decoder threading rule and its use by every processor that decodes video.
  vexo_test(NAME vexo_mm_decoder_threads_test
    SOURCES ${_vexo_mm_backends}/decoder_threads_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_media_toolkit vexo_support_gst vexo_testing_media_fixtures
         vexo_testing_log_capture vexo_core_logging vexo_core_concurrency)
endif()
