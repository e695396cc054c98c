# Media sources: the resolver get_media_binary and inline detection
# (media_utils), the HTTP(S) and local-file readers and source labels
# (source_utils), S3 (s3_utils) and Google Drive (gdrive_utils) downloads, and
# the translation of read failures into source errors (source_errors).
set(_vexo_mm_src ${CMAKE_CURRENT_LIST_DIR}/utils)

vexo_library(NAME vexo_mm_sources
  SOURCES
    ${_vexo_mm_src}/gdrive_utils.cc
    ${_vexo_mm_src}/media_utils.cc
    ${_vexo_mm_src}/s3_utils.cc
    ${_vexo_mm_src}/source_errors.cc
    ${_vexo_mm_src}/source_utils.cc
  PUBLIC vexo_support_value vexo_support_http vexo_support_s3 vexo_core_errors vexo_asio
  PRIVATE vexo_mm_exceptions vexo_mm_redaction vexo_core_logging vexo_support_google
          vexo_support_duration vexo_support_media_download vexo_support_pytext PkgConfig::LIBMAGIC)

vexo_test(NAME vexo_mm_sources_test
  SOURCES
    ${_vexo_mm_src}/gdrive_utils_test.cc
    ${_vexo_mm_src}/media_utils_test.cc
    ${_vexo_mm_src}/s3_utils_test.cc
    ${_vexo_mm_src}/source_errors_test.cc
    ${_vexo_mm_src}/source_utils_test.cc
  LIBS vexo_mm_sources vexo_mm_exceptions vexo_support_media_download vexo_testing_cloud_fakes
       vexo_testing_log_capture)
