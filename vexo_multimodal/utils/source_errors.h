// Translate source retrieval failures into sanitized multimodal errors.
//
//   catch (...) {
//     raise_source_read_error(url, std::current_exception(),
//                             {.input_kind = "http_url", .component = "HTTP source",
//                              .status_code = 404});
//   }  // throws MediaSourceNotFoundError naming only "https://host"
//
// The raised error names the source only through describe_source, carries
// sanitised diagnostics and has the caught failure as its cause.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace vexo_multimodal::utils {

struct SourceReadErrorOptions {
  // "http_url", "path", "s3_uri" or "google_drive_url".
  std::string input_kind{};
  // Label of the reader: "HTTP source", "local file", "S3 source", ...
  std::string component{};
  // The HTTP or provider status, when known.
  std::optional<long> status_code{};
  // The provider's own error code carried by the failure (an S3 error's
  // code), when it has one.
  std::optional<std::string> provider_error_code{};
};

// Always throws one of MediaSourceReadTimeoutError, MediaSourceNotFoundError,
// MediaSourceAccessDeniedError or MediaSourceReadError, in that order of
// precedence, with `error` as its cause.
[[noreturn]] void raise_source_read_error(std::string_view source, const std::exception_ptr& error,
                                          const SourceReadErrorOptions& options);

namespace detail {

// The operating-system error kind of a failure: a vexo_core kind, or the
// errno of a std::system_error.
enum class FailureKind { kTimeout, kNotFound, kPermission, kOther };
FailureKind failure_kind(const std::exception_ptr& error);

}  // namespace detail

}  // namespace vexo_multimodal::utils
