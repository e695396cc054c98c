#include "vexo_multimodal/utils/image_codec.h"

#include <vips/vips8>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "vexo_multimodal/utils/native_logs.h"

namespace vexo_multimodal::utils::image_codec {

using vips::VImage;

namespace {

// libvips's warnings (and the JPEG, PNG, ... decoders' complaints it relays)
// go to this module's logger, not to standard error.
void forward_codec_log(const gchar*, GLogLevelFlags level, const gchar* message, gpointer) {
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_codec");
  native_logs::forward(*logger, (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0,
                       message != nullptr ? message : "");
}

// The text of a libvips failure. libvips collects error texts in one buffer
// that nothing empties, so it is cleared here: otherwise every later failure
// would repeat the texts of all earlier ones.
std::string vips_message(const vips::VError& e) {
  std::string text = e.what();
  vips_error_clear();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? std::string("image codec error") : text;
}

// The codec's format name for the loader that opened an image.
std::optional<std::string> format_of_loader(const std::string& loader, const VImage& img) {
  static const std::pair<std::string_view, std::string_view> kLoaders[] = {
      {"jpegload", "JPEG"}, {"pngload", "PNG"},       {"gifload", "GIF"},  {"webpload", "WEBP"},
      {"tiffload", "TIFF"}, {"jp2kload", "JPEG2000"}, {"jxlload", "JXL"},  {"svgload", "SVG"},
      {"pdfload", "PDF"},   {"radload", "HDR"},       {"heifload", "HEIF"},
  };
  for (const auto& [prefix, name] : kLoaders) {
    if (loader.rfind(prefix, 0) != 0) continue;
    if (name == "HEIF" && img.get_typeof("heif-compression") != 0 &&
        std::string(img.get_string("heif-compression")) == "av1") {
      return "AVIF";
    }
    return std::string(name);
  }
  return std::nullopt;
}

// The file suffix libvips picks its saver by, for a format name.
std::optional<std::string_view> suffix_of_format(std::string_view format) {
  std::string upper(format);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> kSavers[] = {
      {"PNG", ".png"},   {"JPEG", ".jpg"}, {"JPG", ".jpg"},   {"GIF", ".gif"},
      {"WEBP", ".webp"}, {"TIFF", ".tif"}, {"TIF", ".tif"},   {"HEIF", ".heic"},
      {"AVIF", ".avif"}, {"JXL", ".jxl"},  {"JPEG2000", ".jp2"},
  };
  for (const auto& [name, suffix] : kSavers) {
    if (upper == name) return suffix;
  }
  return std::nullopt;
}

// --- Lanczos-3 enlargement ---------------------------------------------------
// libvips reduces (shrinks) with a Lanczos-3 kernel but enlarges through an
// interpolator, so enlargement is done here with the same kernel.

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position: the first input index and the normalised
// weights of its taps, for an enlargement from `in_size` to `out_size`.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<double> weights;  // kMaxTaps per output position
  static constexpr int kMaxTaps = 7;
};

Taps make_taps(int in_size, int out_size) {
  Taps taps;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(static_cast<std::size_t>(out_size) * Taps::kMaxTaps, 0.0);
  const double inverse_scale = static_cast<double>(in_size) / out_size;
  for (int x = 0; x < out_size; ++x) {
    const double center = (x + 0.5) * inverse_scale;
    const int lo = std::max(static_cast<int>(center - 3.0 + 0.5), 0);
    const int hi = std::min(static_cast<int>(center + 3.0 + 0.5), in_size);
    const int n = std::min(hi - lo, Taps::kMaxTaps);
    double* w = &taps.weights[static_cast<std::size_t>(x) * Taps::kMaxTaps];
    double total = 0.0;
    for (int k = 0; k < n; ++k) {
      w[k] = lanczos3(lo + k - center + 0.5);
      total += w[k];
    }
    if (total != 0.0) {
      for (int k = 0; k < n; ++k) w[k] /= total;
    }
    taps.first[x] = lo;
    taps.count[x] = n;
  }
  return taps;
}

struct FloatPixels {
  std::vector<float> data;
  int width = 0;
  int height = 0;
  int bands = 0;
};

FloatPixels enlarge_horizontally(const FloatPixels& in, int out_width) {
  const Taps taps = make_taps(in.width, out_width);
  FloatPixels out{std::vector<float>(static_cast<std::size_t>(out_width) * in.height * in.bands),
                  out_width, in.height, in.bands};
  for (int y = 0; y < in.height; ++y) {
    const float* row = &in.data[static_cast<std::size_t>(y) * in.width * in.bands];
    float* dst = &out.data[static_cast<std::size_t>(y) * out_width * in.bands];
    for (int x = 0; x < out_width; ++x) {
      const double* w = &taps.weights[static_cast<std::size_t>(x) * Taps::kMaxTaps];
      for (int b = 0; b < in.bands; ++b) {
        double sum = 0.0;
        for (int k = 0; k < taps.count[x]; ++k) {
          sum += w[k] * row[static_cast<std::size_t>(taps.first[x] + k) * in.bands + b];
        }
        dst[static_cast<std::size_t>(x) * in.bands + b] = static_cast<float>(sum);
      }
    }
  }
  return out;
}

FloatPixels enlarge_vertically(const FloatPixels& in, int out_height) {
  const Taps taps = make_taps(in.height, out_height);
  const std::size_t row_len = static_cast<std::size_t>(in.width) * in.bands;
  FloatPixels out{std::vector<float>(row_len * out_height), in.width, out_height, in.bands};
  std::vector<double> acc(row_len);
  for (int y = 0; y < out_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double* w = &taps.weights[static_cast<std::size_t>(y) * Taps::kMaxTaps];
    for (int k = 0; k < taps.count[y]; ++k) {
      const float* src = &in.data[static_cast<std::size_t>(taps.first[y] + k) * row_len];
      for (std::size_t i = 0; i < row_len; ++i) acc[i] += w[k] * src[i];
    }
    float* dst = &out.data[static_cast<std::size_t>(y) * row_len];
    for (std::size_t i = 0; i < row_len; ++i) dst[i] = static_cast<float>(acc[i]);
  }
  return out;
}

// Enlarges a float image to `out_width` x `out_height` (neither smaller than
// the input).
VImage enlarge(const VImage& in, int out_width, int out_height) {
  std::size_t size = 0;
  FloatPixels pixels;
  {
    const std::unique_ptr<void, void (*)(void*)> mem(in.write_to_memory(&size), g_free);
    const auto* first = static_cast<const float*>(mem.get());
    pixels = FloatPixels{std::vector<float>(first, first + size / sizeof(float)), in.width(),
                         in.height(), in.bands()};
  }
  if (out_width > pixels.width) pixels = enlarge_horizontally(pixels, out_width);
  if (out_height > pixels.height) pixels = enlarge_vertically(pixels, out_height);
  const std::size_t bytes = pixels.data.size() * sizeof(float);
  std::unique_ptr<void, void (*)(void*)> owned(std::malloc(bytes), std::free);
  if (!owned) throw ImageCodecError("out of memory while resizing the image");
  std::memcpy(owned.get(), pixels.data.data(), bytes);
  pixels.data = {};
  // libvips owns the buffer once the image is made (it frees it with the
  // image); until then a failure frees it here.
  VImage out = VImage::new_from_memory_steal(owned.get(), bytes, pixels.width, pixels.height,
                                             pixels.bands, VIPS_FORMAT_FLOAT);
  owned.release();
  return out.copy(VImage::option()->set("interpretation", in.interpretation()));
}

// The pixels of an image opened from caller bytes, decoded whole into
// memory on the calling thread. The loader was opened for sequential access,
// so reading regions top to bottom here runs the decoder directly, without
// the codec's thread pool: libvips 8.14 may abort the process (an assertion
// in its thread pool) when a decoder fails inside a threaded operation, and
// may even lose the failure. The header is checked first, so a small file
// declaring a huge image never gets a pixel buffer.
VImage decode_on_calling_thread(const VImage& lazy) {
  const std::int64_t pixels = static_cast<std::int64_t>(lazy.width()) * lazy.height();
  if (pixels > MAX_IMAGE_PIXELS) {
    throw vexo_core::ValueError("Image of " + std::to_string(lazy.width()) + "x" +
                                std::to_string(lazy.height()) + " pixels exceeds the limit of " +
                                std::to_string(MAX_IMAGE_PIXELS) + " pixels.");
  }
  VipsImage* in = lazy.get_image();
  VImage out(vips_image_new_memory());
  // The memory image takes the header and metadata of the loaded one.
  if (vips_image_pipelinev(out.get_image(), VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
      vips_image_write_prepare(out.get_image()) != 0) {
    throw vips::VError();
  }
  const std::unique_ptr<VipsRegion, void (*)(void*)> region(vips_region_new(in), g_object_unref);
  constexpr int kStripRows = 64;
  for (int top = 0; top < lazy.height(); top += kStripRows) {
    VipsRect strip{0, top, lazy.width(), std::min(kStripRows, lazy.height() - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) throw vips::VError();
    for (int y = top; y < top + strip.height; ++y) {
      auto* line = reinterpret_cast<VipsPel*>(VIPS_REGION_ADDR(region.get(), 0, y));
      if (vips_image_write_line(out.get_image(), y, line) != 0) throw vips::VError();
    }
  }
  return out;
}

}  // namespace

struct Image::Impl {
  VImage image;
  std::optional<std::string> format;
  // Opened from encoded bytes: pixels() decodes them once (the loader reads
  // its input only once, top to bottom) and keeps the outcome.
  bool from_bytes = false;
  bool closed = false;

  VImage pixels() const {
    if (!from_bytes) return image;
    std::lock_guard lock(decode_mutex);
    if (!decoded && !decode_failure) {
      try {
        decoded = decode_on_calling_thread(image);
      } catch (const vips::VError& e) {
        decode_failure = std::make_exception_ptr(ImageCodecError(vips_message(e)));
      } catch (...) {
        decode_failure = std::current_exception();
      }
    }
    if (decode_failure) std::rethrow_exception(decode_failure);
    return *decoded;
  }

  void release_pixels() {
    std::lock_guard lock(decode_mutex);
    decoded.reset();
  }

 private:
  mutable std::mutex decode_mutex;
  mutable std::optional<VImage> decoded;
  mutable std::exception_ptr decode_failure;
};

void ensure_started() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                      forward_codec_log, nullptr);
    if (VIPS_INIT("vexo_multimodal") != 0) {
      vips_error_clear();
      return;
    }
    // Loaders marked untrusted (ImageMagick, OpenSlide, ...) are refused, and
    // the operation cache is off so that no decoded image outlives its call.
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    started = true;
  });
  if (!started) {
    throw ImageCodecUnavailableError("the image codec (libvips) could not be started");
  }
}

Image::Image(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;

const Image::Impl& Image::impl() const {
  if (!impl_ || impl_->closed) throw ImageCodecError("the image is closed");
  return *impl_;
}

Image Image::open(std::string_view bytes) {
  ensure_started();
  try {
    if (vips_foreign_find_load_buffer(bytes.data(), bytes.size()) == nullptr) {
      vips_error_clear();
      throw ImageCodecError("cannot identify image file");
    }
    VImage img = VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                         VImage::option()
                                             ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                             ->set("access", VIPS_ACCESS_SEQUENTIAL));
    const std::string loader =
        img.get_typeof("vips-loader") != 0 ? img.get_string("vips-loader") : "";
    auto impl = std::make_shared<Impl>();
    impl->format = format_of_loader(loader, img);
    impl->from_bytes = true;
    impl->image = std::move(img);
    return Image(std::move(impl));
  } catch (const vips::VError& e) {
    throw ImageCodecError(vips_message(e));
  }
}

Image Image::from_rgb(const std::uint8_t* pixels, int width, int height,
                      std::size_t row_stride) {
  ensure_started();
  if (width < 1 || height < 1) throw ImageCodecError("image size must be at least 1x1");
  if (!pixels) throw ImageCodecError("from_rgb needs pixels, not a null pointer");
  const std::size_t packed = static_cast<std::size_t>(width) * 3;
  if (row_stride == 0) row_stride = packed;
  std::vector<std::uint8_t> copy(packed * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(&copy[packed * y], pixels + row_stride * y, packed);
  }
  VipsImage* raw = vips_image_new_from_memory_copy(copy.data(), copy.size(), width, height, 3,
                                                   VIPS_FORMAT_UCHAR);
  if (raw == nullptr) {
    vips::VError e;
    throw ImageCodecError(vips_message(e));
  }
  auto impl = std::make_shared<Impl>();
  impl->image = VImage(raw);
  return Image(std::move(impl));
}

int Image::width() const { return impl().image.width(); }
int Image::height() const { return impl().image.height(); }
const std::optional<std::string>& Image::format() const { return impl().format; }

Image Image::resize(int width, int height) const {
  const Impl& self = impl();
  if (width < 1 || height < 1) {
    throw ImageCodecError("height and width must be > 0");
  }
  try {
    VImage img = self.pixels();
    const VipsBandFormat original = img.format();
    const bool alpha = img.has_alpha();
    if (alpha) img = img.premultiply();
    const double hshrink = static_cast<double>(img.width()) / width;
    const double vshrink = static_cast<double>(img.height()) / height;
    // An option set is consumed (and freed) by the call it is passed to, so
    // each one is made at its call.
    if (hshrink > 1.0) {
      img = img.reduceh(hshrink, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    if (vshrink > 1.0) {
      img = img.reducev(vshrink, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
    }
    if (img.width() < width || img.height() < height) {
      img = enlarge(img.cast(VIPS_FORMAT_FLOAT), width, height);
    }
    if (alpha) img = img.unpremultiply();
    if (img.format() != original) {
      // Round to the nearest value of an integer format (cast truncates and
      // clips to the format's range).
      if (!vips_band_format_isfloat(original) && vips_band_format_isfloat(img.format())) {
        img = img.linear(1.0, 0.5);
      }
      img = img.cast(original);
    }
    if (img.width() != width || img.height() != height) {
      // The reducers round their output size; a one-pixel rounding gap is
      // closed by repeating the edge.
      img = img.embed(0, 0, width, height, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    auto impl = std::make_shared<Impl>();
    impl->image = std::move(img);
    return Image(std::move(impl));
  } catch (const vips::VError& e) {
    throw ImageCodecError(vips_message(e));
  }
}

vexo::Bytes Image::encode(std::string_view format) const {
  const Impl& self = impl();
  const auto suffix = suffix_of_format(format);
  if (!suffix) throw ImageCodecError("unknown image format: " + std::string(format));
  try {
    void* buf = nullptr;
    std::size_t len = 0;
    self.pixels().write_to_buffer(std::string(*suffix).c_str(), &buf, &len);
    vexo::Bytes out(buf, len);
    g_free(buf);
    return out;
  } catch (const vips::VError& e) {
    throw ImageCodecError(vips_message(e));
  }
}

void Image::close() {
  if (impl_) {
    impl_->closed = true;
    impl_->image = VImage();
    impl_->release_pixels();
  }
}

}  // namespace vexo_multimodal::utils::image_codec
