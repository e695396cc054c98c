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

#include <memory>
#include <optional>
#include <string>

#include "support/value/value.h"

namespace vexo_inference {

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
  // Reads a local file.
  static std::shared_ptr<Attachment> from_path(const std::string& path);

  // Wraps the attachment as a dynamic value (an object handle named "Attachment").
  static vexo::Value to_value(std::shared_ptr<Attachment> a);
  // The attachment held by a value, or nullptr.
  static std::shared_ptr<Attachment> from_value(const vexo::Value& v);
};

using AttachmentPtr = std::shared_ptr<Attachment>;

}  // namespace vexo_inference
