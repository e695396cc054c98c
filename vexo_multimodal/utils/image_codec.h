// The still-image codec used by media inspection: open encoded bytes (header
// first, pixels on demand), report size and format, resize with a Lanczos-3
// filter, build an image from RGB pixels and encode in a named format. It is
// a thin layer over libvips, which is started once per process with untrusted
// loaders blocked.
//
//   using vexo_multimodal::utils::image_codec::Image;
//   Image img = Image::open(jpeg_bytes);          // reads the header only
//   auto [w, h] = img.size();
//   vexo::Bytes png = img.resize(w / 2, h / 2).encode("PNG");
//
// Images are lazy: an image opened from bytes reads those bytes whenever its
// pixels are needed, so the bytes must stay alive and unchanged while the
// image, or any image made from it, is in use.
//
// Caller bytes are decoded on the calling thread, top to bottom, before any
// other operation runs on their pixels: a decoding failure is then always an
// ImageCodecError, never a failure inside the codec's worker threads (which
// can abort the process). Memory is bounded from the header, before any
// pixel buffer exists: an image declaring more than MAX_IMAGE_PIXELS is
// refused, and so is decoding whole (encode, enlargement) one whose pixels
// would take more than MAX_DECODED_IMAGE_BYTES. A reduction never decodes
// whole: the bytes are decoded again and reduced as they stream, JPEG and
// WebP with their decoders' own shrink, so shrinking any image within the
// pixel limit holds only its result and a few rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_multimodal::utils::image_codec {

// Largest image, in pixels, whose encoded bytes are decoded.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 100'000'000;

// Largest image, in bytes of decoded samples (width x height x bands x bytes
// per band), that is decoded whole or made by a resize: room for every
// 8-bit image of up to four bands within MAX_IMAGE_PIXELS.
inline constexpr std::int64_t MAX_DECODED_IMAGE_BYTES = 4 * MAX_IMAGE_PIXELS;

// The codec could not decode, resize or encode an image. what() is the
// codec's own explanation.
class ImageCodecError : public vexo_core::OSError {
 public:
  explicit ImageCodecError(std::string message) : vexo_core::OSError(std::move(message)) {}
  std::string type_name() const override { return "ImageCodecError"; }
};

// The codec library could not be started in this process.
class ImageCodecUnavailableError : public vexo_core::ImportError {
 public:
  explicit ImageCodecUnavailableError(std::string message)
      : vexo_core::ImportError(std::move(message)) {}
  std::string type_name() const override { return "ImageCodecUnavailableError"; }
};

// Starts the codec once per process (later calls return at once). Throws
// ImageCodecUnavailableError when it cannot be started.
void ensure_started();

class Image {
 public:
  // Opens encoded image bytes. Only the header is read here; a damaged body
  // surfaces as ImageCodecError when the pixels are first needed. Throws
  // ImageCodecError for bytes of no readable image format, and for a format
  // the codec refuses to read (BMP, ICO, SVG, ...: "image format not
  // supported; supported formats: JPEG, PNG, ...").
  static Image open(std::string_view bytes);
  // An 8-bit, 3-band image copied from RGB pixels; `row_stride` is the
  // distance in bytes between row starts (0 for tightly packed rows). Null
  // `pixels` raise ImageCodecError.
  static Image from_rgb(const std::uint8_t* pixels, int width, int height,
                        std::size_t row_stride = 0);

  Image(const Image&) = default;
  Image& operator=(const Image&) = default;
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  ~Image();

  int width() const;
  int height() const;
  std::pair<int, int> size() const { return {width(), height()}; }
  // The detected file format ("JPEG", "PNG", "GIF", "WEBP", "TIFF", ...), or
  // nullopt for an image that was not decoded from a file format.
  const std::optional<std::string>& format() const;

  // A new image of exactly `width` x `height` in the same sample format,
  // resampled with Lanczos-3 on each axis (alpha is premultiplied while
  // resampling; large reductions start with an integer box shrink). Throws
  // ImageCodecError for a size below 1 or pixels it cannot decode, and
  // vexo_core::ValueError for an opened image above MAX_IMAGE_PIXELS, or a
  // result above MAX_IMAGE_PIXELS or MAX_DECODED_IMAGE_BYTES.
  Image resize(int width, int height) const;

  // The whole encoded file in `format` ("PNG", "JPEG" or "JPG", "GIF",
  // "WEBP", "TIFF" or "TIF", "HEIF", "AVIF"; any letter case), with the
  // codec's default settings. Throws ImageCodecError for a format it cannot
  // write or pixels it cannot decode, and vexo_core::ValueError for an opened
  // image above MAX_IMAGE_PIXELS or MAX_DECODED_IMAGE_BYTES.
  vexo::Bytes encode(std::string_view format) const;

  // Releases the image's resources early; later use throws ImageCodecError.
  void close();

 private:
  struct Impl;
  explicit Image(std::shared_ptr<Impl> impl);
  const Impl& impl() const;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo_multimodal::utils::image_codec
