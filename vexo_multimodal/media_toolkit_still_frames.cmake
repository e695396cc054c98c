# The still-frame sampler (processor/frame_sampling_processor/still_frame_sampler):
# its size and rate rules and build_still_frame_sampler build in every build,
# inside the media toolkit library; the GStreamer sampler itself goes into the
# GStreamer processors library.
set(_vexo_mm_sfs ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/frame_sampling_processor)
target_sources(vexo_mm_media_toolkit PRIVATE ${_vexo_mm_sfs}/still_frame_sampler_build.cc)

if(TARGET vexo_mm_gst_base)
  if(NOT TARGET vexo_mm_gst_processors)
    vexo_library(NAME vexo_mm_gst_processors
      SOURCES ${_vexo_mm_sfs}/still_frame_sampler.cc
      PUBLIC vexo_mm_gst_base vexo_mm_media_toolkit vexo_support_records vexo_support_value
      PRIVATE vexo_mm_exceptions vexo_core_errors)
    target_link_libraries(vexo_mm_media_toolkit PUBLIC vexo_mm_gst_processors)
  else()
    target_sources(vexo_mm_gst_processors PRIVATE ${_vexo_mm_sfs}/still_frame_sampler.cc)
  endif()
  target_link_libraries(vexo_mm_gst_processors PRIVATE vexo_support_gst vexo_mm_error_utils vexo_asio)
  # A program that reaches the GStreamer processors through the media toolkit
  # alone (build_still_frame_sampler) needs a third pass over the pair.
  set_property(TARGET vexo_mm_media_toolkit PROPERTY LINK_INTERFACE_MULTIPLICITY 3)

  vexo_test(NAME vexo_mm_still_frame_sampler_gst_test
    SOURCES ${_vexo_mm_sfs}/still_frame_sampler_gst_test.cc
    LIBS vexo_mm_gst_processors vexo_mm_media_toolkit vexo_mm_exceptions vexo_core_errors
         vexo_core_concurrency vexo_support_tempfiles vexo_testing_media_fixtures)
endif()

# The size and rate rules and the unavailable path, in every build.
vexo_test(NAME vexo_mm_still_frame_sampler_test
  SOURCES ${_vexo_mm_sfs}/still_frame_sampler_test.cc
  LIBS vexo_mm_media_toolkit vexo_mm_exceptions vexo_core_errors)
