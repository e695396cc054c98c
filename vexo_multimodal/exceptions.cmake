# The error model: the root and families, the concrete error classes, the
# debug-info sanitiser and exception diagnostics (exceptions/), the public error
# package (exceptions.h), and the foreign-error wrapping scope (utils/error_utils).
set(_vexo_mm_exc ${CMAKE_CURRENT_LIST_DIR}/exceptions)

vexo_library(NAME vexo_mm_exceptions
  SOURCES
    ${_vexo_mm_exc}/backend.cc
    ${_vexo_mm_exc}/base.cc
    ${_vexo_mm_exc}/configuration.cc
    ${_vexo_mm_exc}/diagnostics.cc
    ${_vexo_mm_exc}/media.cc
    ${_vexo_mm_exc}/processing.cc
    ${_vexo_mm_exc}/source.cc
    ${_vexo_mm_exc}/unexpected.cc
    ${_vexo_mm_exc}/validation.cc
  PUBLIC vexo_core_errors vexo_support_records_errors vexo_support_value
  PRIVATE vexo_mm_redaction vexo_support_pytext OpenSSL::Crypto)

vexo_test(NAME vexo_mm_exceptions_test
  SOURCES
    ${_vexo_mm_exc}/base_test.cc
    ${_vexo_mm_exc}/configuration_test.cc
    ${_vexo_mm_exc}/diagnostics_test.cc
    ${_vexo_mm_exc}/media_test.cc
    ${_vexo_mm_exc}/processing_test.cc
    ${_vexo_mm_exc}/source_test.cc
    ${_vexo_mm_exc}/unexpected_test.cc
    ${_vexo_mm_exc}/validation_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/exceptions_test.cc
  LIBS vexo_mm_exceptions vexo_mm_redaction)

# Header-only apart from the classification helpers; the coroutine form
# (error_utils_async.h) needs vexo_asio from its user.
vexo_library(NAME vexo_mm_error_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/error_utils.cc
  PUBLIC vexo_core_errors)

vexo_test(NAME vexo_mm_error_utils_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/error_utils_test.cc
  LIBS vexo_mm_error_utils vexo_mm_exceptions vexo_asio)
