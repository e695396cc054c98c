// Media binary retrieval and validation: the one place where a caller's media
// source becomes media bytes and a file name, under a MIME allow-list; plus
// generic string-processing helpers used by captioning flows.
//
//   auto [bytes, filename] = co_await get_media_binary(vexo::Value("s3://bucket/cat.png"));
//   // bytes of the object, filename "cat.png"
//   auto [pdf, none] = co_await get_media_binary(vexo::Value(vexo::Bytes(pdf_data)),
//                                                std::vector<std::string>{"application/pdf"});
//
// Accepted sources: raw bytes (vexo::Bytes), base64 text, an S3 URI, a Drive
// link, any other HTTP(S) URL (a denied download from an S3 host is retried
// with the process's S3 credentials), a local path (text or
// std::filesystem::path) and a bare Drive file identifier. Without an
// allow-list, images and videos are accepted.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/value/value.h"

namespace vexo_multimodal::utils {

// The media bytes and the file name (absent for raw bytes and base64 text).
using MediaBinary = std::pair<vexo::Bytes, std::optional<std::string>>;
// MIME types or prefixes; absent means DEFAULT_ALLOWED_MIME_PREFIXES.
using MimeAllowList = std::optional<std::vector<std::string>>;

inline constexpr std::string_view DEFAULT_ALLOWED_MIME_PREFIXES[] = {"image/", "video/"};
// Character limit of the source text shown in log lines.
inline constexpr std::size_t MAX_SOURCE_HINT_LENGTH = 512;

// The source is a text, vexo::Bytes, or an object holding a
// std::filesystem::path; any other value raises MediaInputInvalidError.
// Raises MediaInputInvalidError, MediaInputUnsupportedError,
// MediaSourceNotFoundError, and lets the readers' source errors through.
asio::awaitable<MediaBinary> get_media_binary(vexo::Value media_source,
                                              MimeAllowList allowed_mime_types = std::nullopt);
// A path object is read as its text.
template <class Path>
  requires std::same_as<std::remove_cvref_t<Path>, std::filesystem::path>
asio::awaitable<MediaBinary> get_media_binary(Path&& media_source,
                                              MimeAllowList allowed_mime_types = std::nullopt) {
  return get_media_binary(vexo::Value(media_source.string()), std::move(allowed_mime_types));
}

// Whether libmagic's MIME type of the whole buffer begins with an entry of the
// allow-list. Never raises.
bool is_valid_binary_data(const vexo::Bytes& media_binary_data,
                          const MimeAllowList& allowed_mime_types = std::nullopt);
// The strict-base64 decoding of the text when it is admitted media, else null.
// Never raises.
std::optional<vexo::Bytes> get_media_from_base64(std::string_view media_source,
                                                 const MimeAllowList& allowed_mime_types = std::nullopt);

// The stripped, non-empty texts without repeats, in order of first occurrence.
std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts);
// The stripped, non-empty texts joined by line feeds.
std::string combine_strings(const std::vector<std::optional<std::string>>& texts);
std::string combine_strings(const std::vector<std::string>& texts);

// Internal steps, exposed for tests.
// Strict RFC 4648 base64 (standard alphabet, padding only at the end); null
// when the text does not decode.
std::optional<vexo::Bytes> strict_base64_decode(std::string_view text);
// (bytes, absent) for admitted inline media; null otherwise; raises
// MediaInputUnsupportedError for a known disallowed type.
std::optional<MediaBinary> _get_media_from_binary_or_base64(const vexo::Value& media_source,
                                                           const MimeAllowList& allowed_mime_types);
// Raises MediaInputUnsupportedError when the buffer is of a known type that the
// allow-list does not admit ("application/octet-stream" and text/* never).
void _raise_if_unsupported_mime_type(const vexo::Bytes& media_binary,
                                     const MimeAllowList& allowed_mime_types);
asio::awaitable<std::optional<MediaBinary>> _get_media_from_external_source(
    vexo::Value media_source, MimeAllowList allowed_mime_types = std::nullopt);

}  // namespace vexo_multimodal::utils
