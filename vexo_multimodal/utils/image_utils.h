// Image utilities: cover resizing of image bytes and attachments (Lanczos,
// re-encoded in the image's own format), the parser of structured caption
// answers, and the older image-utility names of the media-source helpers.
//
//   using namespace vexo_multimodal::utils;
//   vexo::Bytes bigger = resize_image(png, 128, 128);   // both sides >= 128
//   auto attachment = resize_attachment(small, 128, 128); // same object when large enough
//   vexo::Map caption = convert_into_structured_caption("```yaml\ntitle: Cat\n```");
//
// Resizing refuses (vexo_core::ValueError) an image with a zero side, an
// image declaring more than 100 megapixels (from its header, before any pixel
// is decoded) and an output above 100 megapixels or
// image_codec::MAX_DECODED_IMAGE_BYTES; codec failures, damaged bytes and
// formats the codec does not read included, raise image_codec::ImageCodecError.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/vexo_inference/schema/attachment.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils {

// Largest number of pixels a resize may produce.
inline constexpr std::int64_t MAX_RESIZE_OUTPUT_PIXELS = image_codec::MAX_IMAGE_PIXELS;

// Longest side that cover scaling gives a side whose target is shorter.
inline constexpr int MAX_COVER_SIDE = 8192;

// Decodes `image_bytes` and returns it resized and re-encoded in its own
// format (JPEG when it reports none). With `preserve_aspect_ratio` both sides
// are scaled by one factor and rounded up: the larger of target_width / width
// and target_height / height, so both sides cover their targets, but lowered
// where a side whose target is below MAX_COVER_SIDE would end past
// MAX_COVER_SIDE, so that this side lands there (even if that shrinks it).
// The short side of a thin image is thus scaled up only as far as its long
// side allows: with target 128x128 a 1x6000 image becomes 2x8192 and a
// 1x10000 one 1x8192, not 128x768000 and 128x1280000. Otherwise the image
// becomes exactly target_width x target_height. Always re-encodes.
vexo::Bytes resize_image(const vexo::Bytes& image_bytes, int target_width, int target_height,
                         bool preserve_aspect_ratio = true);

// `attachment` itself when its image is at least target_width wide and
// target_height high; otherwise logs a warning and returns a new attachment
// of the resized image (made by Attachment::from_bytes with the input's file
// name and metadata).
vexo_inference::AttachmentPtr resize_attachment(const vexo_inference::AttachmentPtr& attachment,
                                                int target_width, int target_height,
                                                bool preserve_aspect_ratio = true);

// The mapping in a structured caption answer: the body of the first fenced
// block ("```", an optional "yaml" or "json" label, an optional line feed,
// the body, an optional line feed, "```"), else the whole text, read as YAML
// (which also reads JSON objects). A text that holds no mapping gives an
// empty mapping; malformed YAML also gives one, after an error-level record
// "Failed to convert structured text to dictionary: <reason>" on the logger
// "vexo_multimodal.utils.image_utils". Mapping keys are kept as their text.
vexo::Map convert_into_structured_caption(std::string_view text);

namespace detail {

// The resize and re-encode shared by resize_image and resize_attachment.
vexo::Bytes _resize_decoded_image(const image_codec::Image& img, int target_width,
                                  int target_height, bool preserve_aspect_ratio);

// The text convert_into_structured_caption reads: the first fenced block's
// body, or `text` itself when it holds no complete fenced block.
std::string_view structured_caption_body(std::string_view text);

}  // namespace detail
}  // namespace vexo_multimodal::utils
