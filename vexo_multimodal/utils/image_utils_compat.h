// Older names of the media-source and string helpers, kept for code written
// against them. Each is a backward-compatible alias of its replacement in
// vexo_multimodal/utils/media_utils.h: it gives one deprecation notice
// (deprecated in 0.3.36, removed in 0.4.0), then runs the replacement with the
// same arguments and returns its result unchanged.
//
//   auto [bytes, filename] = co_await image_utils::get_image_binary(source);
//   // prefer: co_await get_media_binary(source)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/value/value.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::utils::image_utils {

// The replacements, reachable under the module's private names.
using utils::_get_media_from_binary_or_base64;
using utils::_get_media_from_external_source;
inline constexpr auto& _get_media_from_base64 = utils::get_media_from_base64;
inline constexpr auto& _is_valid_binary_data = utils::is_valid_binary_data;
inline std::vector<std::string> _get_unique_non_empty_strings(const std::vector<std::string>& texts) {
  return utils::get_unique_non_empty_strings(texts);
}
inline std::string _combine_strings(const std::vector<std::string>& texts) {
  return utils::combine_strings(texts);
}
inline asio::awaitable<MediaBinary> _get_media_binary(vexo::Value source) {
  return utils::get_media_binary(std::move(source));
}

// Deprecated: use get_media_from_base64 from vexo_multimodal/utils/media_utils.h.
[[deprecated("Use get_media_from_base64 from vexo_multimodal.utils.media_utils instead.")]]
std::optional<vexo::Bytes> get_image_from_base64(std::string_view image_source);

// Deprecated: use get_media_binary from vexo_multimodal/utils/media_utils.h.
[[deprecated("Use get_media_binary from vexo_multimodal.utils.media_utils instead.")]]
asio::awaitable<MediaBinary> get_image_binary(vexo::Value image_source);

// Deprecated: use _get_media_from_binary_or_base64 from media_utils.
[[deprecated("Use _get_media_from_binary_or_base64 from vexo_multimodal.utils.media_utils instead.")]]
std::optional<MediaBinary> _get_image_from_binary_or_base64(const vexo::Value& image_source);

// Deprecated: use _get_media_from_external_source from media_utils.
[[deprecated("Use _get_media_from_external_source from vexo_multimodal.utils.media_utils instead.")]]
asio::awaitable<std::optional<MediaBinary>> _get_image_from_external_source(
    vexo::Value image_source);

// Deprecated: use is_valid_binary_data from media_utils.
[[deprecated("Use is_valid_binary_data from vexo_multimodal.utils.media_utils instead.")]]
bool is_valid_binary_data(const vexo::Bytes& image_binary_data,
                          const MimeAllowList& allowed_mime_types = std::nullopt);

// Deprecated: use get_unique_non_empty_strings from media_utils.
[[deprecated("Use get_unique_non_empty_strings from vexo_multimodal.utils.media_utils instead.")]]
std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts);

// Deprecated: use combine_strings from media_utils.
[[deprecated("Use combine_strings from vexo_multimodal.utils.media_utils instead.")]]
std::string combine_strings(const std::vector<std::string>& texts);

}  // namespace vexo_multimodal::utils::image_utils
