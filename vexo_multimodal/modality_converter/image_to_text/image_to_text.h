// The base of the converters that turn one image into text. `convert`
// validates the caller's image source, loads the image bytes and file name
// under an allow-list of four image types, maps every loading failure onto the
// library's errors and hands the bytes to the hook `_convert`, which is all a
// concrete converter implements.
//
//   class Describer : public BaseImageToText {
//    public:
//     Describer() : BaseImageToText("Describer") {}
//
//    protected:
//     asio::awaitable<schema::TextResult> _convert(vexo::Bytes image_binary,
//                                                  std::optional<std::string> filename,
//                                                  vexo::Kwargs options) override;
//   };
//   auto result = co_await describer.convert(vexo::Value("s3://bucket/cat.png"));
//
// Refusals of the source: a value that is neither text nor vexo::Bytes, or
// blank text, raises MediaInputInvalidError; text that begins with "data:"
// raises MediaInputUnsupportedError. Errors of the core family raised while
// loading pass as the same object with the image context merged into their
// debug_info; foreign failures become MediaInputInvalidError (value errors),
// MediaSourceReadTimeoutError, MediaSourceNotFoundError,
// MediaSourceAccessDeniedError or MediaSourceReadError, chained to them.
// Cancellation passes untouched. Failures of `_convert` are not touched.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/text_result.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::modality_converter {

namespace detail {
// The allow-list of every image load, in this order; no other image type
// reaches a subclass.
inline constexpr std::array<std::string_view, 4> SUPPORTED_IMAGE_MIME_TYPES = {
    "image/jpeg", "image/png", "image/gif", "image/webp"};
}  // namespace detail

class BaseImageToText : public BaseModalityConverter {
 public:
  // Validates and loads `source` (text: a path, HTTP(S) URL, S3 URI, Drive link
  // or identifier, or base64 text; or vexo::Bytes), then awaits `_convert` with
  // the bytes, the loaded file name (absent for bytes and base64) and the
  // options unchanged, and returns its result. An option named "filename"
  // collides with the loaded file name and raises vexo_core::TypeError after
  // the load, before `_convert` runs.
  asio::awaitable<vexo_multimodal::schema::TextResult> convert(vexo::Value source,
                                                               vexo::Kwargs options = {}) override;

 protected:
  explicit BaseImageToText(std::string_view class_name) : BaseModalityConverter(class_name) {}

  // Turns the loaded image into a result. The base's own body throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<vexo_multimodal::schema::TextResult> _convert(
      vexo::Bytes image_binary, std::optional<std::string> filename, vexo::Kwargs options) = 0;

  // The loading step: utils::get_media_binary with the allow-list. A seam for
  // converters (and tests) that load from somewhere else; its failures are
  // mapped as described above.
  virtual asio::awaitable<utils::MediaBinary> _get_media_binary(
      vexo::Value source, std::vector<std::string> allowed_mime_types);
};

}  // namespace vexo_multimodal::modality_converter
