# The audio extraction family (processor/audio_extraction_processor): its
# base builds without GStreamer, inside the media toolkit library.
set(_vexo_mm_aep ${CMAKE_CURRENT_LIST_DIR}/media_toolkit/processor/audio_extraction_processor)
target_sources(vexo_mm_media_toolkit PRIVATE ${_vexo_mm_aep}/base.cc)

vexo_test(NAME vexo_mm_audio_extraction_family_test
  SOURCES ${_vexo_mm_aep}/base_test.cc
  LIBS vexo_mm_media_toolkit vexo_core_errors)
