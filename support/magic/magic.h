// Content sniffing with libmagic: the MIME type (and a usual file extension)
// of a byte buffer, read from the bytes alone.
//
//   std::string mime = vexo::magic::mime_type_of(png_bytes.data(), png_bytes.size());
//   // "image/png"
//
// Each thread keeps its own libmagic handles, loaded with the system magic
// database on first use and reused by every later call of that thread, so
// concurrent callers never share a handle.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexo::magic {

// libmagic could not be opened, could not load its database, or failed on
// the buffer. what() carries libmagic's own error text.
class MagicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The MIME type libmagic reports for the whole buffer ("image/png",
// "application/octet-stream", ...), exactly as libmagic writes it.
// Throws MagicError when the handle or the detection fails.
std::string mime_type_of(const void* data, std::size_t size);
inline std::string mime_type_of(std::string_view bytes) {
  return mime_type_of(bytes.data(), bytes.size());
}

// The usual file extension of the content, without a dot ("png", "jpeg"),
// or nullopt when libmagic knows none. Throws MagicError like mime_type_of.
std::optional<std::string> extension_of(const void* data, std::size_t size);
inline std::optional<std::string> extension_of(std::string_view bytes) {
  return extension_of(bytes.data(), bytes.size());
}

// The usual extension of a MIME type, for the common types libmagic names no
// extension for ("audio/mpeg" -> "mp3", "text/plain" -> "txt"); nullopt
// for any other type.
std::optional<std::string> extension_for_mime_type(std::string_view mime_type);

}  // namespace vexo::magic
