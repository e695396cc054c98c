/*
 * Reads a media source given as text, either a local file or an http(s) URL, and builds the labels
 * that may name a source in logs and errors. get_file_from_file_path and get_file_from_url first
 * decide whether the source is theirs and return null when it is not. Once a source is taken, a
 * read failure goes through rethrow_if_passing, which lets core errors, cancellation and non-std
 * exceptions escape, then through raise_source_read_error. describe_source keeps only a URL's
 * scheme and host or a path's short file name. encode_file_to_base64 stands apart and only encodes
 * bytes.
 */
#include "vexo_multimodal/utils/source_utils.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/utils/source_errors.h"

namespace vexo_multimodal::utils {
namespace {

// Created on first use and shared by every later call.
const std::shared_ptr<vexo_core::Logger>& logger() {
  static const auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.source_utils");
  return log;
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// pytext::length counts code points, not bytes: "/p/caf\xc3\xa9.png" is 12 bytes but gives
// "<string len=11>".
std::string string_label(std::string_view source) {
  return "<string len=" + std::to_string(vexo::pytext::length(source)) + ">";
}

bool starts_with_data(std::string_view text) {
  // Only the first five bytes are lowered, so "DATA:" counts too, and a shorter text never
  // matches.
  return vexo::pytext::ascii_lower(text.substr(0, 5)) == "data:";
}

// One status query that follows links; failures (a text the file system
// cannot take, such as one with a NUL, included) mean "does not exist".
bool path_exists(std::string_view path) {
  // c_str() would end the path at the NUL and stat the shorter name, so such a text counts as
  // absent.
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

// The generic category lets detail::failure_kind map ENOENT, EACCES and ETIMEDOUT to their kinds.
[[noreturn]] void throw_errno(int error) { throw std::system_error(error, std::generic_category()); }

// The whole file through the one local reader: a NUL in the path is refused
// (EINVAL) rather than opening the file named before it, a pipe without a
// writer reads as empty at once, and content past the media size cap ends
// the read with EFBIG before more than the cap is held.
vexo::Bytes read_whole_file(const std::string& path) {
  vexo::Bytes data;
  // A non-zero error is thrown as its errno. A missing file thus becomes not-found, and a file
  // whose mode allows no reading becomes access-denied.
  if (const int error = vexo::media_download::read_local_file(path, data.data).error) throw_errno(error);
  return data;
}

// Rethrows what passes through a reader's guard untouched (errors of the core
// family, cancellation, non-std exceptions); returns for the rest.
void rethrow_if_passing(const std::exception_ptr& failure) {
  // Cancellation is checked before the type tests so it is never translated.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    // Standard exceptions return here so the caller can translate them. A failure not derived from
    // std::exception matches neither clause and propagates from this function.
    return;
  }
}

}  // namespace

bool starts_with_url_scheme(std::string_view text) {
  if (text.empty() || !ascii_alpha(text[0])) return false;
  std::size_t i = 1;
  while (i < text.size() && (ascii_alpha(text[i]) || ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '.' || text[i] == '-')) {
    ++i;
  }
  // substr clamps at the end, so a text that ends inside the scheme compares a shorter string and
  // fails.
  return text.substr(i, 3) == "://";
}

std::string describe_source(const vexo::Bytes& source) {
  return "<bytes len=" + std::to_string(source.size()) + ">";
}

std::string describe_source(std::string_view source) {
  if (source.find("://") != std::string_view::npos) {
    try {
      vexo::pytext::SplitUrl url = vexo::pytext::urlsplit(source);
      return url.scheme + "://" + url.hostname();
    } catch (const std::exception&) {
      return string_label(source);
    }
  }
  // Only "/" splits off the name. After trailing "/" and "\" are stripped, "C:\\photos\\cat.png"
  // is kept whole, "dir/sub/" gives "sub" and "/" gives "".
  std::string_view trimmed = vexo::pytext::rstrip_chars(source, "/\\");
  auto slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // The data: test looks at the untrimmed source; the 64 limit counts code points of the name
  // alone.
  if (starts_with_data(source) || vexo::pytext::length(name) > MAX_LOGGED_NAME_LENGTH) {
    return string_label(source);
  }
  return std::string(name);
}

std::string describe_source_for_log(std::string_view source) {
  // Text without "://" never reaches describe_source, so no file name is logged.
  if (source.find("://") == std::string_view::npos) return string_label(source);
  return describe_source(source);
}

std::string describe_source_for_log(const vexo::Bytes& source) { return describe_source(source); }

bool looks_like_missing_path(std::string_view source) {
  // Surrounding blanks are ignored here, although get_file_from_file_path still reads the
  // untrimmed text.
  std::string_view candidate = vexo::pytext::strip(source);
  if (candidate.empty() || starts_with_url_scheme(candidate) || starts_with_data(candidate)) {
    return false;
  }
  if (vexo::pytext::length(candidate) > MAX_PATH_LENGTH) return false;
  std::size_t start = 0;
  while (true) {
    // Both "/" and "\" end a component, and every component, the last included, must be at most
    // 255 code points.
    std::size_t sep = candidate.find_first_of("/\\", start);
    std::string_view part = candidate.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (vexo::pytext::length(part) > MAX_NAME_LENGTH) return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  const bool has_separator = candidate.find_first_of("/\\") != std::string_view::npos;
  auto slash = candidate.rfind('/');
  std::string_view last = slash == std::string_view::npos ? candidate : candidate.substr(slash + 1);
  // A dot counts as an extension only after the first non-dot character: ".hidden" and "..." have
  // none, while "name." does.
  auto first_non_dot = last.find_first_not_of('.');
  const bool has_extension =
      first_non_dot != std::string_view::npos && last.find('.', first_non_dot) != std::string_view::npos;
  if (!has_separator && !has_extension) return false;
  // Only text that passed the shape tests costs a stat call.
  return !path_exists(candidate);
}

std::optional<vexo::Bytes> get_file_from_file_path(const vexo::Value& value) {
  const std::string* source = value.if_string();
  if (source == nullptr || vexo::pytext::is_blank(*source) ||
      starts_with_url_scheme(vexo::pytext::strip(*source))) {
    return std::nullopt;
  }
  // An existing path is always read. A missing one is taken only when it looks like a path, so
  // "vexo-missing-cat" gives null. An existing file wrapped in blanks fails both tests and is not
  // taken.
  if (!path_exists(*source) && !looks_like_missing_path(*source)) return std::nullopt;
  std::exception_ptr failure;
  try {
    logger()->debug("Attempting to read image file from a local file path.");
    // read_whole_file reports read failures as std::system_error, which rethrow_if_passing hands
    // back for translation.
    return read_whole_file(*source);
  } catch (...) {
    failure = std::current_exception();
  }
  rethrow_if_passing(failure);
  // raise_source_read_error never returns, so no value follows it.
  raise_source_read_error(*source, failure, {.input_kind = "path", .component = "local file"});
}

asio::awaitable<std::optional<vexo::Bytes>> get_file_from_url(vexo::Value file_source,
                                                              double timeout_seconds,
                                                              vexo::http::Client* session) {
  // The time-out is checked before the source, so a bad value raises even for text that is not a
  // URL.
  const std::optional<std::chrono::milliseconds> timeout = vexo::duration::from_seconds(timeout_seconds);
  if (!timeout) throw vexo_core::ValueError("timeout must be a number of seconds >= 0 (0: no limit)");
  const std::string* url = file_source.if_string();
  if (url == nullptr) co_return std::nullopt;
  try {
    vexo::pytext::SplitUrl split = vexo::pytext::urlsplit(*url);
    if ((split.scheme != "http" && split.scheme != "https") || split.hostname().empty()) {
      co_return std::nullopt;
    }
  } catch (const std::exception&) {
    co_return std::nullopt;
  }

  std::exception_ptr failure;
  std::optional<vexo::http::Response> response;
  try {
    logger()->debug("Attempting to download file from URL: %s", describe_source(*url));
    // A client made here lives until the end of this block, after the fetch has completed. A
    // caller's session is used but never owned.
    std::unique_ptr<vexo::http::Client> own;
    if (session == nullptr) {
      own = std::make_unique<vexo::http::Client>(vexo::http::ClientOptions{.cookies = false});
      session = own.get();
    }
    vexo::http::Request request{
        .url = *url,
        .timeout = *timeout,
        .follow_redirects = true,
        .max_body_size = vexo::media_download::max_download_bytes()};
    // A body past max_body_size fails the fetch, and that failure is translated below into a read
    // error.
    response = co_await session->fetch(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  // Transport failures are translated without a status code.
  if (failure) {
    rethrow_if_passing(failure);
    raise_source_read_error(*url, failure, {.input_kind = "http_url", .component = "HTTP source"});
  }
  // Every other status fails, 204 and 206 included. The status picks the error class and is kept
  // in the debug info.
  if (response->status != 200) {
    auto error = std::make_exception_ptr(
        vexo_core::RuntimeError("HTTP source returned status " + std::to_string(response->status) + "."));
    raise_source_read_error(*url, error,
                            {.input_kind = "http_url", .component = "HTTP source",
                             .status_code = response->status});
  }
  co_return vexo::Bytes(std::move(response->body));
}

std::string encode_file_to_base64(const vexo::Bytes& file_binary) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = file_binary.bytes();
  const std::size_t n = file_binary.size();
  std::string out;
  // Each 3 input bytes, or a final 1 or 2, take 4 output characters: 1 or 2 bytes give 4, 4 bytes
  // give 8.
  out.resize((n + 2) / 3 * 4);
  char* o = out.data();
  std::size_t i = 0;
  // Only full triples are encoded here; i is left at the first of the 0 to 2 remaining bytes.
  for (; i + 2 < n; i += 3) {
    const unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < n) {
    // One byte "a" (0x61) gives v = 0x610000 and indices 24 and 16, so "YQ" followed by "==".
    const unsigned v = in[i] << 16 | (i + 1 < n ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
  return out;
}

}  // namespace vexo_multimodal::utils
