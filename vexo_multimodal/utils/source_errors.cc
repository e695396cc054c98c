/*
 * Turns a failure caught while reading a media source into one of four media-source errors, with
 * that failure as the cause. raise_source_read_error builds a component label and a fixed
 * diagnostic context. For S3 and HTTP sources, source_identifier adds a sanitised identifier to
 * the label. The error class is chosen by checking time-out, not-found and permission signals in
 * that order. detail::failure_kind gives the operating-system side of that choice; status codes,
 * the failure's type name and provider codes give the rest.
 */
#include "vexo_multimodal/utils/source_errors.h"

#include <cerrno>
#include <system_error>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::utils {
namespace {

namespace exc = vexo_multimodal::exceptions;

// These characters are kept as they are in an identifier; every other byte becomes "_".
bool is_identifier_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ' ' || c == '-';
}

// The text after the last "/", or the whole path when it has none; "/dir/" gives "".
std::string last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The sanitised identifier of step 1: host and object name for S3, the object
// name for HTTP, nothing for other kinds or an unsplittable source.
std::string source_identifier(std::string_view source, std::string_view input_kind) {
  // Paths and Google Drive sources get no identifier, so their component label stays as given.
  if (input_kind != "s3_uri" && input_kind != "http_url") return {};
  vexo::pytext::SplitUrl url;
  try {
    url = vexo::pytext::urlsplit(source);
  } catch (const std::exception&) {
    return {};
  }
  std::string raw;
  if (input_kind == "s3_uri") {
    std::string host = url.hostname();
    std::string name = last_segment(url.path);
    raw = host;
    if (!host.empty() && !name.empty()) raw += ' ';
    raw += name;
  } else {
    raw = last_segment(url.path);
  }
  // Every byte outside [A-Za-z0-9_. -] becomes "_", one per code point.
  std::string cleaned;
  for (std::size_t pos = 0; pos < raw.size();) {
    std::size_t start = pos;
    // next_code_point moves pos past one code point, so a multi-byte character yields one "_".
    // Percent escapes are not decoded: "clip%20one.mp4" becomes "clip_20one.mp4".
    vexo::pytext::next_code_point(raw, pos);
    cleaned += (pos - start == 1 && is_identifier_char(raw[start])) ? raw[start] : '_';
  }
  // Edge blanks, dots and underscores go before the 50-character cut. "._name_" gives "name", and
  // "._._" gives "", which leaves the component unchanged.
  std::string_view trimmed = vexo::pytext::strip_chars(cleaned, " ._");
  return std::string(trimmed.substr(0, 50));
}

}  // namespace

namespace detail {

FailureKind failure_kind(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const vexo_core::TimeoutError&) {
    return FailureKind::kTimeout;
  } catch (const vexo_core::FileNotFoundError&) {
    return FailureKind::kNotFound;
  } catch (const vexo_core::PermissionError&) {
    return FailureKind::kPermission;
  } catch (const std::system_error& e) {
    // Only errno-style categories are read, so a system_error of another category with the same
    // number stays kOther.
    if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
      switch (e.code().value()) {
        case ETIMEDOUT:
          return FailureKind::kTimeout;
        case ENOENT:
          return FailureKind::kNotFound;
        case EACCES:
        case EPERM:
          return FailureKind::kPermission;
      }
    }
  } catch (...) {
  }
  // Reached by errno values not listed above and by every other exception type.
  return FailureKind::kOther;
}

}  // namespace detail

void raise_source_read_error(std::string_view source, const std::exception_ptr& error,
                             const SourceReadErrorOptions& options) {
  std::string safe_component = options.component;
  std::string identifier = source_identifier(source, options.input_kind);
  // The joined label is cut to 80 characters and right-stripped. A 40-character component plus
  // blank plus 50-character identifier keeps only 39 of the identifier, and a cut right after a
  // blank drops that blank.
  if (!identifier.empty()) {
    safe_component = std::string(vexo::pytext::rstrip(
        vexo::pytext::cut(options.component + " " + identifier, 80)));
  }

  vexo::Kwargs context{{"operation", "resolve_media_input"},
                       {"stage", "source_read"},
                       {"modality", "unknown"},
                       {"source_kind", "string"},
                       {"input_kind", options.input_kind},
                       {"component", safe_component}};
  if (options.status_code) context.set("status_code", *options.status_code);
  const std::string provider_code = options.provider_error_code.value_or("");
  // A non-empty provider code replaces the label with component plus code, dropping the
  // identifier.
  if (!provider_code.empty()) context.set("component", options.component + " " + provider_code);

  vexo::Map debug_info = exc::exception_debug_info(error, context);
  exc::detail::SourcePathMessage::Options fields{.source_path = describe_source(source),
                                                 .debug_info = std::move(debug_info)};

  const detail::FailureKind kind = detail::failure_kind(error);
  const std::string type_name = vexo::pytext::ascii_lower(vexo_core::exception_type_name(error));
  // A missing status becomes 0, which matches none of the status tests below.
  const long status = options.status_code.value_or(0);
  // Any time-out signal wins, even over a 404. The type name is lower-cased, so a class such as
  // ReadTimeout counts.
  if (kind == detail::FailureKind::kTimeout || type_name.find("timeout") != std::string::npos ||
      provider_code == "RequestTimeout" || provider_code == "RequestTimeoutException") {
    // raise_from throws, so each later test runs only when the earlier ones did not match.
    vexo_core::raise_from(exc::MediaSourceReadTimeoutError(fields), error);
  }
  if (kind == detail::FailureKind::kNotFound || status == 404) {
    vexo_core::raise_from(exc::MediaSourceNotFoundError(fields), error);
  }
  if (kind == detail::FailureKind::kPermission || status == 401 || status == 403 ||
      provider_code == "ExpiredToken" || provider_code == "InvalidToken") {
    vexo_core::raise_from(exc::MediaSourceAccessDeniedError(fields), error);
  }
  // Everything else, 429, 503 and codes such as "NoSuchKey" included, is a plain read error.
  vexo_core::raise_from(exc::MediaSourceReadError(fields), error);
}

}  // namespace vexo_multimodal::utils
