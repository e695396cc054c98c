// Readers of a text media source (an HTTP(S) URL, a local file) and the
// log-safe labels that name a source in logs and error messages.
//
//   auto bytes = co_await get_file_from_url("https://example.org/cat.png");  // or null
//   auto file = get_file_from_file_path("/data/cat.png");                    // or null
//   describe_source("https://u:p@Example.org/a.png?sig=x")  -> "https://example.org"
//   describe_source("/home/me/photos/cat.png")               -> "cat.png"
//   describe_source_for_log("/home/me/photos/cat.png")       -> "<string len=23>"
//
// A reader answers null for a source that is not of its kind; once it has
// taken the source, every failure is one of the four media-source errors
// (raise_source_read_error).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/http/http.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils {

// Longest file name that describe_source shows.
inline constexpr std::size_t MAX_LOGGED_NAME_LENGTH = 64;
// Longest trimmed text that can count as a missing path, and longest component.
inline constexpr std::size_t MAX_PATH_LENGTH = 4096;
inline constexpr std::size_t MAX_NAME_LENGTH = 255;

// Whether `text` begins with a URL scheme and "://" ("^[A-Za-z][A-Za-z0-9+.-]*://").
bool starts_with_url_scheme(std::string_view text);

// "<bytes len=N>" for bytes; scheme "://" host for a text holding "://"
// ("<string len=N>" when it cannot be split as a URL); otherwise the file name
// (text after the last "/" once trailing "/" and "\" are removed), or
// "<string len=N>" for a data: text or a name longer than 64 characters.
std::string describe_source(std::string_view source);
std::string describe_source(const vexo::Bytes& source);
// Never a file name: "<string len=N>" for any text without "://", otherwise
// describe_source.
std::string describe_source_for_log(std::string_view source);
std::string describe_source_for_log(const vexo::Bytes& source);

// Whether the trimmed text looks like a local path (a separator or a file
// extension, no URL scheme, within the length limits) that does not exist.
bool looks_like_missing_path(std::string_view source);

// The whole file, or null when `source` is not text, is blank, starts with a
// URL scheme, or neither exists nor looks like a missing path. Blocks. Read
// through vexo::media_download::read_local_file: a path holding a NUL, and
// content past the media size cap (max_download_bytes()), are
// MediaSourceReadErrors; a pipe without a writer reads as empty at once.
std::optional<vexo::Bytes> get_file_from_file_path(const vexo::Value& source);

// One GET of an http or https URL within `timeout_seconds` (the whole request;
// 0: no limit, and so is a limit past a century); only status 200 succeeds.
// Null when `file_source` is not such a URL. Uses `session` when given (never
// closing it), else a client of its own. A NaN or negative `timeout_seconds`
// raises vexo_core::ValueError, whatever the source.
asio::awaitable<std::optional<vexo::Bytes>> get_file_from_url(vexo::Value file_source,
                                                              double timeout_seconds = 30,
                                                              vexo::http::Client* session = nullptr);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string encode_file_to_base64(const vexo::Bytes& file_binary);

}  // namespace vexo_multimodal::utils
