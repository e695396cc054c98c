#include "platform/vexo_inference/schema/attachment.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"
#include "support/magic/magic.h"
#include "support/media_download/media_download.h"

namespace vexo_inference {
namespace {

// A hash of the content, enough to tell generated names apart: the whole of
// small media; of large media (videos of many megabytes) the size, the first
// and the last kHashedEdge bytes, so that naming stays cheap.
constexpr std::size_t kHashedEdge = 64 * 1024;
std::uint64_t content_hash(const vexo::Bytes& data) {
  const std::string_view all(data.data);
  if (all.size() <= 2 * kHashedEdge) return std::hash<std::string_view>{}(all);
  const std::hash<std::string_view> hash;
  std::uint64_t h = hash(all.substr(0, kHashedEdge));
  h ^= hash(all.substr(all.size() - kHashedEdge)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ (static_cast<std::uint64_t>(all.size()) * 0x9e3779b97f4a7c15ULL);
}

}  // namespace

std::shared_ptr<Attachment> Attachment::from_bytes(vexo::Bytes data, std::string filename,
                                                   vexo::Map metadata) {
  auto a = std::make_shared<Attachment>();
  try {
    a->mime_type = vexo::magic::mime_type_of(data.data);
  } catch (const vexo::magic::MagicError&) {
    a->mime_type = "application/octet-stream";
  }
  std::optional<std::string> extension;
  try {
    extension = vexo::magic::extension_of(data.data);
  } catch (const vexo::magic::MagicError&) {
  }
  if (!extension) extension = vexo::magic::extension_for_mime_type(a->mime_type);
  a->extension = extension.value_or("bin");
  if (filename.empty()) {
    filename = fmt::format("{:08x}.{}", content_hash(data) & 0xffffffffU, a->extension);
  }
  a->filename = std::move(filename);
  a->data = std::move(data);
  a->metadata = std::move(metadata);
  return a;
}

std::shared_ptr<Attachment> Attachment::from_path(const std::string& path) {
  // A regular file is read in one go into a buffer of its size (videos come
  // this way, and a growing buffer would copy them three times); what is
  // left after that (a file that grew, a pipe) is read in blocks. Either way
  // the media size cap bounds what is held.
  vexo::Bytes content;
  const vexo::media_download::LocalFileStatus read = vexo::media_download::read_local_file(path, content.data);
  if (read.stage == vexo::media_download::LocalFileStatus::Stage::path)
    throw vexo_core::ValueError("embedded null byte");
  if (const int err = read.error) {
    const std::string text = fmt::format("[Errno {}] {}: '{}'", err, std::strerror(err), path);
    if (err == ENOENT) throw vexo_core::FileNotFoundError(text);
    if (err == EACCES || err == EPERM) throw vexo_core::PermissionError(text);
    throw vexo_core::OSError(text);
  }
  return from_bytes(std::move(content), std::filesystem::path(path).filename().string());
}

vexo::Value Attachment::to_value(std::shared_ptr<Attachment> a) {
  return vexo::Value::object(std::move(a), "Attachment");
}

std::shared_ptr<Attachment> Attachment::from_value(const vexo::Value& v) {
  return v.object_as<Attachment>();
}

}  // namespace vexo_inference
