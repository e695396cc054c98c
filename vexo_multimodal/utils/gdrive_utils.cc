/*
 * Fetches a Google Drive file named by a text source. It first extracts a file identifier from a
 * /file/d/ link, a bare identifier or an id= query. It then tries the public direct download,
 * following a download_warning cookie when one is set, and after that the Drive API with a
 * service-account token. Failures of both attempts are merged into one classified media-source
 * read error. Settings are process-wide state behind a mutex, and each download works on a copy
 * taken once at its start.
 */
#include "vexo_multimodal/utils/gdrive_utils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include "platform/vexo_core/utils/logger_manager.h"
#include "support/google/service_account.h"
#include "support/http/http.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/utils/source_errors.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::utils {
namespace {

namespace http = vexo::http;

// Created on first use and then shared by every call.
const std::shared_ptr<vexo_core::Logger>& logger() {
  static const auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.gdrive_utils");
  return log;
}

// The settings and their mutex are function statics; every read and write goes through
// gdrive_settings and set_gdrive_settings under this lock.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
GdriveSettings& settings_storage() {
  static GdriveSettings settings;
  return settings;
}

// ASCII letters, digits, underscore and hyphen; any other byte ends an identifier.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// "http(s)://<host>/file/d/<id>" anywhere in the text.
std::optional<std::string> file_link_id(std::string_view text, const std::string& host) {
  const std::string needle = "://" + host + "/file/d/";
  // The next search starts at at + 1, so a match that is rejected does not hide a later one.
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    std::string_view before = text.substr(0, at);
    if (!before.ends_with("http") && !before.ends_with("https")) continue;
    std::size_t start = at + needle.size(), end = start;
    while (end < text.size() && is_id_char(text[end])) ++end;
    // An empty run, as in "/file/d//", keeps searching instead of returning.
    if (end > start) return std::string(text.substr(start, end - start));
  }
  return std::nullopt;
}

// The whole text: 20 or more identifier characters, one final line feed allowed.
std::optional<std::string> bare_id(std::string_view text) {
  // Only one trailing line feed is removed; with "\n\n" one remains and fails is_id_char.
  if (text.ends_with('\n')) text.remove_suffix(1);
  // Exactly 20 characters is accepted; a 19-character run is refused.
  if (text.size() < 20) return std::nullopt;
  for (char c : text) {
    if (!is_id_char(c)) return std::nullopt;
  }
  return std::string(text);
}

// The first non-empty "id" of a form-encoded query.
std::optional<std::string> query_id(std::string_view query) {
  // Form decoding: '+' becomes a space before percent-decoding, so "a+b%2Fc" gives "a b/c".
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (auto& c : plus) c = c == '+' ? ' ' : c;
    return vexo::pytext::unquote(plus);
  };
  std::size_t start = 0;
  // The test is <= so that the piece after a trailing '&' is still visited.
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    // When there is no '&', npos as the length takes the rest of the query.
    std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    auto eq = pair.find('=');
    // The key is decoded before it is compared; "id=" with nothing after it is skipped, so
    // "id=&x=1" yields nothing.
    if (eq != std::string_view::npos && eq + 1 < pair.size() && decode(pair.substr(0, eq)) == "id") {
      std::string value = decode(pair.substr(eq + 1));
      if (!value.empty()) return value;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

// UTF-8 text of `bytes` with invalid and cut-off sequences dropped.
std::string utf8_dropping_invalid(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // need is the number of continuation bytes. Lead bytes 0x80–0xC1 and 0xF5–0xFF are invalid and
    // get the sentinel 99.
    std::size_t need = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2
                                                             : (c >= 0xF0 && c <= 0xF4) ? 3 : 99;
    if (need == 0) {
      out.push_back(bytes[i++]);
      continue;
    }
    if (need == 99) {
      ++i;
      continue;
    }
    // The tighter bounds on the first continuation byte reject overlong forms (E0, F0), surrogates
    // (ED) and code points above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    std::size_t got = 0;
    // The bound on i also stops at the end of input, so a sequence cut off by the 8192-byte slice
    // is dropped.
    while (got < need && i + 1 + got < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + 1 + got]);
      if (b < (got == 0 ? lo : 0x80) || b > (got == 0 ? hi : 0xBF)) break;
      ++got;
    }
    if (got == need) out.append(bytes.substr(i, need + 1));
    // Skips the lead byte and the continuation bytes that were accepted. A byte that broke the
    // sequence is checked again as a new lead: E2 82 41 drops E2 82 and keeps 'A'.
    i += got + 1;
  }
  return out;
}

// Every Drive request shares these timeouts and the media download size cap.
http::Request drive_request(const GdriveSettings& settings, std::string url) {
  return {.url = std::move(url),
          .connect_timeout = settings.connect_timeout,
          .read_timeout = settings.read_timeout,
          .max_body_size = vexo::media_download::max_download_bytes()};
}

// An unset variable and an empty one both give "".
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// The message carries only the status, never the identifier or the URL.
DriveApiError::DriveApiError(long status) : status_(status) {
  set_message("Google Drive API request failed with HTTP status " + std::to_string(status));
}

GdriveSettings gdrive_settings() {
  std::lock_guard lock(settings_mutex());
  return settings_storage();
}

void set_gdrive_settings(GdriveSettings settings) {
  std::lock_guard lock(settings_mutex());
  settings_storage() = std::move(settings);
}

// The three forms are tried in order. The query form is tried only for an http or https URL whose
// hostname equals drive_host exactly.
std::optional<std::string> _extract_gdrive_file_id(std::string_view source) {
  const std::string host = gdrive_settings().drive_host;
  std::optional<std::string> id = file_link_id(source, host);
  if (!id) id = bare_id(source);
  if (!id) {
    try {
      // urlsplit may throw on text that is not a URL; the catch turns that into "no identifier".
      vexo::pytext::SplitUrl url = vexo::pytext::urlsplit(source);
      if ((url.scheme == "http" || url.scheme == "https") && url.hostname() == host) {
        id = query_id(url.query);
      }
    } catch (const std::exception&) {
      // A text that is no URL holds no identifier.
    }
  }
  // The source is logged only through describe_source_for_log, not verbatim.
  if (!id || id->empty()) {
    logger()->debug("Could not extract Google Drive file ID from source %s.",
                    describe_source_for_log(source));
    return std::nullopt;
  }
  return id;
}

std::optional<vexo::Bytes> _download_gdrive_direct(std::string_view file_id, bool raise_errors) {
  try {
    const GdriveSettings settings = gdrive_settings();
    // A single client keeps the cookie jar, so the download_warning cookie from the first reply
    // goes out again with the confirm request.
    http::Client session;  // one cookie jar for both requests
    const std::string address =
        settings.direct_base_url + "/uc?export=download&id=" + http::url_encode(file_id);
    http::Request first = drive_request(settings, address);
    first.follow_redirects = true;
    http::Response response = session.perform_blocking(first);

    // The first cookie whose name starts with download_warning supplies the token. An empty value
    // sends no confirm request, and the first body is kept.
    std::string token;
    for (const auto& [name, value] : response.cookies()) {
      if (name.starts_with("download_warning")) {
        token = value;
        break;
      }
    }
    if (!token.empty()) {
      http::Request confirm = drive_request(settings, address + "&confirm=" + http::url_encode(token));
      confirm.follow_redirects = true;
      response = session.perform_blocking(confirm);
    }
    // Checks the status of the last reply, which is the confirm reply when a confirm request was
    // made.
    response.raise_for_status();

    std::string_view content_type = response.header("content-type").value_or("");
    // Parameters after ';' are cut and whitespace is stripped before a case-insensitive compare,
    // so "Text/HTML" and "text/html; charset=utf-8" both count as HTML.
    content_type = vexo::pytext::strip(content_type.substr(0, content_type.find(';')));
    if (vexo::pytext::ascii_lower(content_type) == "text/html") {
      // Only the first 8192 bytes are lowercased and searched, so a marker that starts later is
      // not seen and the page is returned as the file.
      const std::string snippet = vexo::pytext::lower(
          utf8_dropping_invalid(std::string_view(response.body).substr(0, 8192)));
      for (std::string_view marker : GDRIVE_SIGN_IN_MARKERS) {
        if (snippet.find(marker) == std::string::npos) continue;
        logger()->debug("Google Drive direct download response indicates sign-in required.");
        if (!raise_errors) return std::nullopt;
        // This throw is inside the try, so the catch below logs it too and rethrows it.
        throw vexo_core::PermissionError("Google Drive direct download requires sign-in.");
      }
    }
    return vexo::Bytes(std::move(response.body));
  } catch (const std::exception&) {
    logger()->debug("Failed direct download from Google Drive (%s).",
                    vexo_core::exception_type_name(std::current_exception()));
    if (raise_errors) throw;
    return std::nullopt;
  }
}

// A non-empty GCP_CREDENTIALS is used even when the file is missing; only an empty or unset one
// falls back to GOOGLE_APPLICATION_CREDENTIALS.
std::optional<vexo::Bytes> _download_gdrive_api(std::string_view file_id, bool raise_errors) {
  std::string key_path = env("GCP_CREDENTIALS");
  if (key_path.empty()) key_path = env("GOOGLE_APPLICATION_CREDENTIALS");
  struct stat st;
  // A path with an embedded NUL is refused, because c_str would cut it short; stat then requires
  // the file to exist.
  if (key_path.empty() || key_path.find('\0') != std::string::npos ||
      ::stat(key_path.c_str(), &st) != 0) {
    logger()->debug("No GCP credentials found for Google Drive API download");
    if (raise_errors) {
      // Thrown outside the try, so this error is not logged a second time as a download failure.
      throw vexo_core::RuntimeError("Google Drive API fallback has no configured GCP credentials file.");
    }
    return std::nullopt;
  }
  try {
    const GdriveSettings settings = gdrive_settings();
    // The token request is allowed the connect and read timeouts added together.
    auto credentials = vexo::google::ServiceAccountCredentials::from_file(
        key_path, {std::string(GDRIVE_READONLY_SCOPE)},
        {.token_uri = settings.token_uri, .timeout = settings.connect_timeout + settings.read_timeout});
    http::Request request = drive_request(settings, settings.api_base_url + "/drive/v3/files/" +
                                          http::url_encode(file_id) + "?alt=media");
    request.headers.emplace_back("Authorization", "Bearer " + credentials.token());
    // The request carries a token: no redirects, no cookies.
    http::Client client(http::ClientOptions{.cookies = false});
    http::Response response = client.perform_blocking(request);
    // Any status outside 200–299 becomes DriveApiError, which keeps the status for
    // _google_status_code.
    if (response.status < 200 || response.status > 299) throw DriveApiError(response.status);
    return vexo::Bytes(std::move(response.body));
  } catch (const std::exception&) {
    logger()->debug("Failed to download from Google Drive using API (%s).",
                    vexo_core::exception_type_name(std::current_exception()));
    if (raise_errors) throw;
    return std::nullopt;
  }
}

// Only DriveApiError and HttpStatusError carry a status; any other error, or a null pointer, gives
// null.
std::optional<long> _google_status_code(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const DriveApiError& e) {
    return e.status();
  } catch (const http::HttpStatusError& e) {
    return e.status();
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<vexo::Bytes> get_file_from_gdrive(const vexo::Value& gdrive_source) {
  const std::string* source = gdrive_source.if_string();
  if (source == nullptr) return std::nullopt;
  std::optional<std::string> id = _extract_gdrive_file_id(*source);
  if (!id || id->empty()) return std::nullopt;

  std::exception_ptr direct_failure;
  try {
    std::optional<vexo::Bytes> direct = _download_gdrive_direct(*id, /*raise_errors=*/true);
    // An empty direct body is not a failure: direct_failure stays null and the API is tried next.
    if (direct && !direct->empty()) return direct;
  } catch (const std::exception&) {
    direct_failure = std::current_exception();
  }

  std::exception_ptr api_failure;
  try {
    std::optional<vexo::Bytes> api = _download_gdrive_api(*id, /*raise_errors=*/true);
    if (api) return api;
    return vexo::Bytes();
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    api_failure = std::current_exception();
  }

  const SourceReadErrorOptions base{.input_kind = "google_drive_url",
                                    .component = "Google Drive file " + *id};
  // When the direct attempt returned only an empty body, the API failure is reported by itself
  // with its own status.
  if (!direct_failure) {
    SourceReadErrorOptions options = base;
    options.status_code = _google_status_code(api_failure);
    raise_source_read_error(*source, api_failure, options);
  }

  // The API's status takes precedence. When it is null or 0, the direct one is used: with an
  // AuthError from the API and a 500 from the direct reply, the status is 500.
  std::optional<long> status = _google_status_code(api_failure);
  if (!status || *status == 0) status = _google_status_code(direct_failure);
  using detail::FailureKind;
  const FailureKind direct_kind = detail::failure_kind(direct_failure);
  const FailureKind api_kind = detail::failure_kind(api_failure);
  auto either = [&](FailureKind k) { return direct_kind == k || api_kind == k; };
  // The message names only the two error types, never the source, the identifier or a token.
  const std::string message = "Google Drive direct download and API fallback failed (" +
                              vexo_core::exception_type_name(direct_failure) + "; " +
                              vexo_core::exception_type_name(api_failure) + ").";
  std::exception_ptr merged;
  // Timeout wins over everything. A stalled direct download with an API 404 is a TimeoutError even
  // though the status is 404. After that comes not found, then permission, then a generic runtime
  // error.
  if (either(FailureKind::kTimeout)) {
    merged = std::make_exception_ptr(vexo_core::TimeoutError(message));
  } else if (status == 404 || either(FailureKind::kNotFound)) {
    merged = std::make_exception_ptr(vexo_core::FileNotFoundError(message));
  } else if (status == 401 || status == 403 || either(FailureKind::kPermission)) {
    merged = std::make_exception_ptr(vexo_core::PermissionError(message));
  } else {
    merged = std::make_exception_ptr(vexo_core::RuntimeError(message));
  }
  SourceReadErrorOptions options = base;
  options.status_code = status;
  raise_source_read_error(*source, merged, options);
}

}  // namespace vexo_multimodal::utils
