# The media toolkit: the component base and its registry (media_toolkit),
# processor families (processor/backend_selectable_processor), per-call
# settings (processor/backends/process_config), composites (composite_mixin),
# segmenters (segmenter/) and the keyframe-extractor contract
# (keyframe_extractor/), with the ordered registration table
# (registration.cc).
#
# registration.cc calls the registration of every package that defines
# components, and those packages' libraries link this one: a processor
# package adds itself with
#   target_link_libraries(vexo_mm_media_toolkit PUBLIC <its library>)
# in its own .cmake file. CMake links such mutually dependent static
# libraries correctly.
set(_vexo_mm_mt ${CMAKE_CURRENT_LIST_DIR}/media_toolkit)

vexo_library(NAME vexo_mm_media_toolkit
  SOURCES
    ${_vexo_mm_mt}/media_toolkit.cc
    ${_vexo_mm_mt}/composite_mixin.cc
    ${_vexo_mm_mt}/two_phase.cc
    ${_vexo_mm_mt}/registration.cc
    ${_vexo_mm_mt}/processor/backends/process_config.cc
    ${_vexo_mm_mt}/processor/backends/gst_base_config.cc
    ${_vexo_mm_mt}/segmenter/base_segmenter.cc
    ${_vexo_mm_mt}/segmenter/fixed_duration_segmenter.cc
    ${_vexo_mm_mt}/segmenter/segmenter.cc
    ${_vexo_mm_mt}/keyframe_extractor/base_keyframe_extractor.cc
  PUBLIC vexo_asio vexo_core_logging vexo_core_schema vexo_inference_attachment
    vexo_mm_exceptions vexo_support_kwargs_spec vexo_support_records vexo_support_value
  PRIVATE vexo_core_errors vexo_support_pytext)
target_compile_options(vexo_mm_media_toolkit PRIVATE -Wno-mismatched-new-delete)
# Whether this build has the GStreamer processors: the availability flag
# (backends/gst_base_config) and the registry entries of the GStreamer
# backends (a stand-in that reports the backend unavailable otherwise).
if(TARGET vexo_support_gst)
  target_compile_definitions(vexo_mm_media_toolkit PRIVATE VEXO_MM_BUILT_WITH_GSTREAMER=1)
endif()

vexo_test(NAME vexo_mm_media_toolkit_test
  SOURCES
    ${_vexo_mm_mt}/media_toolkit_test.cc
    ${_vexo_mm_mt}/composite_mixin_test.cc
    ${_vexo_mm_mt}/processor/backend_selectable_processor_test.cc
    ${_vexo_mm_mt}/processor/backends/process_config_test.cc
    ${_vexo_mm_mt}/segmenter/base_segmenter_test.cc
    ${_vexo_mm_mt}/segmenter/fixed_duration_segmenter_test.cc
    ${_vexo_mm_mt}/keyframe_extractor/base_keyframe_extractor_test.cc
  LIBS vexo_mm_media_toolkit vexo_testing_log_capture vexo_core_errors)
if(TARGET vexo_mm_media_toolkit_test)
  target_compile_options(vexo_mm_media_toolkit_test PRIVATE -Wno-mismatched-new-delete)
endif()

# The process-wide registry, in a program of its own: the tests above define
# keyframe extractors, which enter it.
vexo_test(NAME vexo_mm_media_toolkit_registration_test
  SOURCES ${_vexo_mm_mt}/registration_test.cc
  LIBS vexo_mm_media_toolkit)
