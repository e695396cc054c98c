# Video captioning: the failure translation of the language-model video
# captioner (video_to_text/video_to_caption/).
set(_vexo_mm_video_caption ${CMAKE_CURRENT_LIST_DIR}/modality_converter/video_to_text/video_to_caption)

vexo_library(NAME vexo_mm_video_caption_errors
  SOURCES ${_vexo_mm_video_caption}/caption_error_handling.cc
  PUBLIC vexo_support_value
  PRIVATE vexo_core_errors vexo_inference_exceptions vexo_mm_exceptions vexo_support_pytext
    vexo_support_records_errors)

vexo_test(NAME vexo_mm_video_caption_errors_test
  SOURCES ${_vexo_mm_video_caption}/caption_error_handling_test.cc
  LIBS vexo_mm_video_caption_errors vexo_mm_exceptions vexo_inference_exceptions vexo_core_errors
    vexo_support_records_errors)
