# The media record (schema/attachment): bytes, file name, sniffed MIME type
# and extension, metadata; downloads of URLs (schema/attachment_url).
vexo_library(NAME vexo_inference_attachment
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/schema/attachment.cc
    ${CMAKE_CURRENT_LIST_DIR}/schema/attachment_url.cc
  PUBLIC vexo_support_value vexo_asio
  PRIVATE vexo_core_errors vexo_core_concurrency vexo_support_magic vexo_support_http
    vexo_support_pytext vexo_support_tempfiles vexo_support_video_download
    vexo_support_media_download fmt::fmt)
target_compile_options(vexo_inference_attachment PRIVATE -Wno-mismatched-new-delete)

vexo_test(NAME vexo_inference_attachment_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema/attachment_test.cc
  LIBS vexo_inference_attachment vexo_core_errors vexo_core_concurrency vexo_testing_http_server
    vexo_support_http vexo_support_video_download vexo_support_tempfiles vexo_support_media_download)
if(VEXO_WITH_AUDIO AND TARGET vexo_inference_attachment_test)
  target_link_libraries(vexo_inference_attachment_test PRIVATE vexo_testing_audio_fixtures)
  target_compile_definitions(vexo_inference_attachment_test PRIVATE VEXO_TEST_AUDIO_FIXTURES=1)
endif()
