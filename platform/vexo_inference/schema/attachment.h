// The media record that components consume and produce and that carries media
// to language models: bytes, file name, MIME type, extension, URL, metadata.
//
//   auto a = vexo_inference::Attachment::from_bytes(jpeg_bytes, "photo.jpg");
//   a->mime_type;  // "image/jpeg", sniffed from the bytes
//
// Attachments are shared (`AttachmentPtr`) because media bytes are large and
// records pass through many hands; a stored attachment is never mutated by the
// library.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "support/value/value.h"

namespace vexo_inference {

struct AttachmentUrlOptions {
  // Limit of the whole download.
  std::chrono::milliseconds timeout{std::chrono::seconds(600)};
  // Largest download accepted; nullopt: the media download size cap setting.
  std::optional<std::uint64_t> max_bytes{};
};

struct Attachment {
  vexo::Bytes data{};
  std::string filename{};
  std::string mime_type{};
  std::string extension{};
  std::optional<std::string> url{};
  vexo::Map metadata{};

  // Builds an attachment from bytes, sniffing MIME type and extension from the
  // content (libmagic). An empty `filename` becomes a generated name made of a
  // short content hash and the sniffed extension.
  static std::shared_ptr<Attachment> from_bytes(vexo::Bytes data, std::string filename = {},
                                                vexo::Map metadata = {});
  // Reads a local file (a pipe or a device too) whole, named by the path's
  // last component, through vexo::media_download::read_local_file: a pipe
  // without a writer reads as empty at once. Raises vexo_core::ValueError
  // ("embedded null byte") for a path holding a NUL,
  // vexo_core::FileNotFoundError or PermissionError when it cannot be opened,
  // and vexo_core::OSError for a directory, a read failure, or content past
  // the media size cap (vexo::media_download::max_download_bytes(); "[Errno
  // 27] File too large"), which is refused before more than the cap is held.
  static std::shared_ptr<Attachment> from_path(const std::string& path);
  // Downloads an http or https URL (vexo_core::ValueError for any other). A
  // video-platform page (youtube.com, youtu.be) gives its audio track as MP3
  // through support/video_download; any other URL is one GET (redirects
  // followed, at most 5, TLS verified) whose final status must be 200. A
  // time-out raises vexo::http::HttpTimeoutError, any other failure another
  // vexo::http::HttpError (a failed video download an HttpRequestError whose
  // cause is the downloader's error; the downloader's output never reaches a
  // message). `url` of the result is the URL given. Cancelling the awaiting
  // coroutine stops the transfer and kills the downloader.
  static asio::awaitable<std::shared_ptr<Attachment>> from_url_async(std::string url,
                                                                     AttachmentUrlOptions options = {});
  // The same, blocking the calling thread.
  static std::shared_ptr<Attachment> from_url(const std::string& url, AttachmentUrlOptions options = {});
  // Whether `url` is a page of the video platform from_url extracts audio from.
  static bool is_video_platform_url(const std::string& url);

  // Wraps the attachment as a dynamic value (an object handle named "Attachment").
  static vexo::Value to_value(std::shared_ptr<Attachment> a);
  // The attachment held by a value, or nullptr.
  static std::shared_ptr<Attachment> from_value(const vexo::Value& v);
};

using AttachmentPtr = std::shared_ptr<Attachment>;

}  // namespace vexo_inference
