/*
 * Defines the deprecated image_utils names declared in the header. Each function builds a
 * function-local static marker on its first call. The marker wraps a lambda that forwards to the
 * media_utils replacement, and the function calls it with its own arguments and returns what it
 * returns. mark gives every marker the same version options and a details text naming the
 * replacement, which the compat test checks word for word. The coroutine aliases hand back the
 * replacement's awaitable without awaiting it here.
 */
#include "vexo_multimodal/utils/image_utils_compat.h"

#include <utility>

#include "platform/vexo_core/utils/imports.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexo_multimodal::utils::image_utils {
namespace {

// One marker per old name, made once: the notice names the replacement.
template <class F>
auto mark(const char* name, const char* replacement, F function) {
  // The details text reads "Use <replacement> from vexo_multimodal.utils.media_utils instead.";
  // the wrapper returned by deprecated(...) is then bound to the old name and the forwarding
  // function.
  return vexo_core::deprecated({.deprecated_in = "0.3.36",
                                .removed_in = "0.4.0",
                                .current_version = "0.3.36",
                                .details = std::string("Use ") + replacement +
                                           " from vexo_multimodal.utils.media_utils instead."})(
      name, std::move(function));
}

}  // namespace

std::optional<vexo::Bytes> get_image_from_base64(std::string_view image_source) {
  // The marker is a function-local static, so it is built once per old name; the test expects two
  // calls to give a single notice.
  static const auto fn = mark("get_image_from_base64", "get_media_from_base64",
                              [](std::string_view s) { return utils::get_media_from_base64(s); });
  return fn(image_source);
}

asio::awaitable<MediaBinary> get_image_binary(vexo::Value image_source) {
  static const auto fn = mark("get_image_binary", "get_media_binary", [](vexo::Value s) {
    return utils::get_media_binary(std::move(s));
  });
  return fn(std::move(image_source));
}

std::optional<MediaBinary> _get_image_from_binary_or_base64(const vexo::Value& image_source) {
  // The replacement takes a second argument, and std::nullopt is passed for it.
  static const auto fn =
      mark("_get_image_from_binary_or_base64", "_get_media_from_binary_or_base64",
           [](const vexo::Value& s) { return utils::_get_media_from_binary_or_base64(s, std::nullopt); });
  return fn(image_source);
}

asio::awaitable<std::optional<MediaBinary>> _get_image_from_external_source(
    vexo::Value image_source) {
  static const auto fn =
      mark("_get_image_from_external_source", "_get_media_from_external_source",
           [](vexo::Value s) { return utils::_get_media_from_external_source(std::move(s)); });
  return fn(std::move(image_source));
}

bool is_valid_binary_data(const vexo::Bytes& image_binary_data,
                          const MimeAllowList& allowed_mime_types) {
  // Here the old and new names match. The utils:: qualifier picks the media_utils function,
  // because an unqualified call inside this namespace would find this deprecated one.
  static const auto fn = mark("is_valid_binary_data", "is_valid_binary_data",
                              [](const vexo::Bytes& b, const MimeAllowList& allowed) {
                                return utils::is_valid_binary_data(b, allowed);
                              });
  return fn(image_binary_data, allowed_mime_types);
}

std::vector<std::string> get_unique_non_empty_strings(const std::vector<std::string>& texts) {
  static const auto fn =
      mark("get_unique_non_empty_strings", "get_unique_non_empty_strings",
           [](const std::vector<std::string>& t) { return utils::get_unique_non_empty_strings(t); });
  return fn(texts);
}

std::string combine_strings(const std::vector<std::string>& texts) {
  static const auto fn = mark("combine_strings", "combine_strings",
                              [](const std::vector<std::string>& t) { return utils::combine_strings(t); });
  return fn(texts);
}

}  // namespace vexo_multimodal::utils::image_utils
