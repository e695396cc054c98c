/*
 * Wraps libmagic to sniff byte buffers. Each thread opens one handle per flag set (MIME type,
 * extension) on first use, loads the default database and keeps that handle for later calls.
 * open_handle and query turn every libmagic failure into MagicError, with libmagic's text where it
 * gives any. extension_for_mime_type is a fixed table and needs no handle.
 */
#include "support/magic/magic.h"

#include <magic.h>

#include <memory>
#include <string>
#include <utility>

namespace vexo::magic {
namespace {

// Lets unique_ptr call magic_close. Handle owns magic_t's pointee, so its pointer type is magic_t
// itself.
struct MagicCloser {
  void operator()(magic_t m) const { magic_close(m); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCloser>;

// Opens a handle with `flags` and loads the default database.
Handle open_handle(int flags) {
  Handle handle(magic_open(flags));
  if (!handle) throw MagicError("libmagic could not be opened");
  // A null path makes magic_load read the default database.
  if (magic_load(handle.get(), nullptr) != 0) {
    const char* err = magic_error(handle.get());
    throw MagicError(std::string("libmagic could not load its database: ") +
                     (err ? err : "unknown error"));
  }
  return handle;
}

// The thread's handle for `flags`, opened on first use. A failed open is not
// remembered, so a later call tries again.
magic_t thread_handle(int flags, Handle& slot) {
  // When open_handle throws, slot stays empty, so the thread's next call tries again.
  if (!slot) slot = open_handle(flags);
  return slot.get();
}

std::string query(magic_t handle, const void* data, std::size_t size) {
  // The answer is libmagic's own buffer, reused by the handle's next call, so it is copied into
  // the returned string at once.
  const char* answer = magic_buffer(handle, data, size);
  if (answer == nullptr) {
    const char* err = magic_error(handle);
    throw MagicError(std::string("libmagic failed on the buffer: ") +
                     (err ? err : "unknown error"));
  }
  return answer;
}

}  // namespace

std::string mime_type_of(const void* data, std::size_t size) {
  // The handle is opened on the thread's first call and closed when the thread ends, so no two
  // threads use one handle.
  thread_local Handle mime_handle;
  return query(thread_handle(MAGIC_MIME_TYPE, mime_handle), data, size);
}

std::optional<std::string> extension_of(const void* data, std::size_t size) {
  thread_local Handle extension_handle;
  // libmagic answers "jpeg/jpg/jpe/jfif" (the first is the usual one) or
  // "???" when the format has no known extension.
  std::string answer = query(thread_handle(MAGIC_EXTENSION, extension_handle), data, size);
  // Keeps the text up to the first '/', so "jpeg/jpg/jpe/jfif" gives "jpeg". An answer with no '/'
  // is kept whole.
  std::string first = answer.substr(0, answer.find('/'));
  if (first.empty() || first == "???") return std::nullopt;
  return first;
}

std::optional<std::string> extension_for_mime_type(std::string_view mime_type) {
  // Exact, case-sensitive match, so "text/plain; charset=utf-8" finds nothing until its parameters
  // are removed.
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"application/json", "json"}, {"application/pdf", "pdf"},   {"application/zip", "zip"},
      {"audio/aac", "aac"},         {"audio/flac", "flac"},       {"audio/mp4", "m4a"},
      {"audio/mpeg", "mp3"},        {"audio/ogg", "ogg"},         {"audio/wav", "wav"},
      {"audio/webm", "webm"},       {"audio/x-m4a", "m4a"},       {"audio/x-wav", "wav"},
      {"image/avif", "avif"},       {"image/bmp", "bmp"},         {"image/gif", "gif"},
      {"image/heic", "heic"},       {"image/jpeg", "jpg"},        {"image/png", "png"},
      {"image/svg+xml", "svg"},     {"image/tiff", "tiff"},       {"image/webp", "webp"},
      {"image/x-ms-bmp", "bmp"},    {"text/csv", "csv"},          {"text/html", "html"},
      {"text/markdown", "md"},      {"text/plain", "txt"},        {"video/mp2t", "ts"},
      {"video/mp4", "mp4"},         {"video/quicktime", "mov"},   {"video/webm", "webm"},
      {"video/x-matroska", "mkv"},  {"video/x-msvideo", "avi"},
  };
  for (const auto& [mime, extension] : kExtensions) {
    if (mime == mime_type) return std::string(extension);
  }
  return std::nullopt;
}

}  // namespace vexo::magic
