/*
 * Resizes encoded images and attachments through image_codec, and extracts a YAML or JSON mapping
 * from model text. resize_image and resize_attachment both open the bytes with Image::open and
 * hand the image to _resize_decoded_image, which picks the output size and encodes in the detected
 * format or, failing that, JPEG. convert_into_structured_caption strips a fenced block with
 * structured_caption_body before parsing.
 */
#include "vexo_multimodal/utils/image_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/utils/image_codec.h"

namespace vexo_multimodal::utils {
namespace {

const std::shared_ptr<vexo_core::Logger>& module_logger() {
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_utils");
  return logger;
}

}  // namespace

namespace detail {

vexo::Bytes _resize_decoded_image(const image_codec::Image& img, int target_width,
                                  int target_height, bool preserve_aspect_ratio) {
  const std::optional<std::string>& detected = img.format();
  // An image built from pixels has no detected format, so it is written as JPEG.
  const std::string format = detected && !detected->empty() ? *detected : std::string("JPEG");

  double new_width = target_width;
  double new_height = target_height;
  if (preserve_aspect_ratio) {
    const auto [width, height] = img.size();
    if (width <= 0 || height <= 0) {
      throw vexo_core::ValueError(fmt::format(
          "Cannot resize an image with a zero dimension ({}x{}).", width, height));
    }
    // Cover scaling, except that a side whose target is below MAX_COVER_SIDE
    // ends at most there.
    constexpr double kUnbounded = std::numeric_limits<double>::infinity();
    const double width_limit = target_width < MAX_COVER_SIDE ? MAX_COVER_SIDE : kUnbounded;
    const double height_limit = target_height < MAX_COVER_SIDE ? MAX_COVER_SIDE : kUnbounded;
    // When neither target is below MAX_COVER_SIDE both limits are infinite: a 100x50 image with
    // target 64x64 gets scale max(0.64, 1.28) = 1.28 and becomes 128x64, covering both targets.
    const double scale = std::min({std::max(static_cast<double>(target_width) / width,
                                            static_cast<double>(target_height) / height),
                                   width_limit / width, height_limit / height});
    // ceil keeps the covered side from ending one pixel short of its target after rounding.
    new_width = std::min(std::ceil(width * scale), width_limit);
    new_height = std::min(std::ceil(height * scale), height_limit);
  }
  // Reached, for example, when preserve_aspect_ratio is false and a target is zero or negative.
  if (new_width < 1 || new_height < 1) {
    throw image_codec::ImageCodecError("height and width must be > 0");
  }
  return img.resize(static_cast<int>(new_width), static_cast<int>(new_height)).encode(format);
}

// For "```yaml\na: 1\n```" the body starts after the label and its line feed and ends before the
// closing line feed, giving "a: 1". Text without an opening or closing fence is returned whole.
std::string_view structured_caption_body(std::string_view text) {
  // The first "```", an optional "yaml"/"json" label, an optional line feed,
  // then everything up to the next "```" (one line feed before it dropped).
  const std::size_t open = text.find("```");
  if (open == std::string_view::npos) return text;
  std::size_t start = open + 3;
  const std::string_view rest = text.substr(start);
  if (rest.rfind("yaml", 0) == 0 || rest.rfind("json", 0) == 0) start += 4;
  if (start < text.size() && text[start] == '\n') ++start;
  const std::size_t close = text.find("```", start);
  if (close == std::string_view::npos) return text;
  std::size_t end = close;
  if (end > start && text[end - 1] == '\n') --end;
  return text.substr(start, end - start);
}

}  // namespace detail

vexo::Bytes resize_image(const vexo::Bytes& image_bytes, int target_width, int target_height,
                         bool preserve_aspect_ratio) {
  const image_codec::Image img = image_codec::Image::open(image_bytes.data);
  return detail::_resize_decoded_image(img, target_width, target_height, preserve_aspect_ratio);
}

vexo_inference::AttachmentPtr resize_attachment(const vexo_inference::AttachmentPtr& attachment,
                                                int target_width, int target_height,
                                                bool preserve_aspect_ratio) {
  static const vexo::Bytes kNoBytes;
  // The image reads these bytes lazily: keep a reference, never a copy.
  const vexo::Bytes& data = attachment ? attachment->data : kNoBytes;
  // img reads from data lazily, so data must outlive img through the resize below.
  const image_codec::Image img = image_codec::Image::open(data.data);
  const auto [width, height] = img.size();
  // An image already at least the target on both sides is returned as the same attachment,
  // unencoded.
  if (width >= target_width && height >= target_height) return attachment;
  module_logger()->warning("Image too small (%dx%d), resizing to at least %dx%d.", width, height,
                           target_width, target_height);
  vexo::Bytes resized =
      detail::_resize_decoded_image(img, target_width, target_height, preserve_aspect_ratio);
  // The new attachment keeps the original's filename and metadata with the resized bytes.
  return vexo_inference::Attachment::from_bytes(std::move(resized), attachment->filename,
                                                attachment->metadata);
}

vexo::Map convert_into_structured_caption(std::string_view text) {
  try {
    vexo::Value parsed = vexo::load_yaml(detail::structured_caption_body(text));
    // A parse result that is not a mapping, such as a list or scalar, gives an empty map without
    // logging.
    if (parsed.is_map()) return std::move(parsed.as_map());
    return {};
  } catch (const std::invalid_argument& e) {
    module_logger()->error("Failed to convert structured text to dictionary: " +
                           std::string(e.what()));
    return {};
  }
}

}  // namespace vexo_multimodal::utils
