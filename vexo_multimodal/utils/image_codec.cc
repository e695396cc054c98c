#include "vexo_multimodal/utils/image_codec.h"

#include <vips/vips8>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "vexo_multimodal/utils/native_logs.h"

namespace vexo_multimodal::utils::image_codec {

using vips::VImage;
using vips::VOption;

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

// Format names and the file suffixes libvips picks its savers by; a name
// after another of the same suffix is an alias.
constexpr std::pair<std::string_view, std::string_view> kSavers[] = {
    {"PNG", ".png"},   {"JPEG", ".jpg"}, {"JPG", ".jpg"},   {"GIF", ".gif"},
    {"WEBP", ".webp"}, {"TIFF", ".tif"}, {"TIF", ".tif"},   {"HEIF", ".heic"},
    {"AVIF", ".avif"}, {"JXL", ".jxl"},  {"JPEG2000", ".jp2"},
};

// The file suffix libvips picks its saver by, for a format name.
std::optional<std::string_view> suffix_of_format(std::string_view format) {
  std::string upper(format);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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

// The largest alpha value of an image with `interpretation`, the one that
// premultiplying divides by.
double max_alpha_of(VipsInterpretation interpretation) {
  return interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16
             ? 65535.0
             : 255.0;
}

// Stores one enlarged row of premultiplied float samples as pixels of the
// output's own format: alpha divided out again, integer formats rounded to
// the nearest value and clipped to their range.
template <class T>
void store_row(const double* row, int width, int bands, bool alpha, double max_alpha, T* dst) {
  constexpr bool kInteger = std::numeric_limits<T>::is_integer;
  for (int x = 0; x < width; ++x) {
    const double* p = row + static_cast<std::size_t>(x) * bands;
    T* q = dst + static_cast<std::size_t>(x) * bands;
    double factor = 1.0;
    if (alpha) {
      const double a = p[bands - 1];
      factor = a == 0.0 ? 0.0 : max_alpha / a;
    }
    for (int b = 0; b < bands; ++b) {
      double v = alpha && b < bands - 1 ? p[b] * factor : p[b];
      if constexpr (kInteger) {
        v = std::clamp(std::floor(v + 0.5), static_cast<double>(std::numeric_limits<T>::min()),
                       static_cast<double>(std::numeric_limits<T>::max()));
      }
      q[b] = static_cast<T>(v);
    }
  }
}

void store_row_as(VipsBandFormat format, const double* row, int width, int bands, bool alpha,
                  double max_alpha, void* dst) {
  switch (format) {
    case VIPS_FORMAT_UCHAR:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::uint8_t*>(dst));
    case VIPS_FORMAT_CHAR:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::int8_t*>(dst));
    case VIPS_FORMAT_USHORT:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::uint16_t*>(dst));
    case VIPS_FORMAT_SHORT:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::int16_t*>(dst));
    case VIPS_FORMAT_UINT:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::uint32_t*>(dst));
    case VIPS_FORMAT_INT:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<std::int32_t*>(dst));
    case VIPS_FORMAT_FLOAT:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<float*>(dst));
    case VIPS_FORMAT_DOUBLE:
      return store_row(row, width, bands, alpha, max_alpha, static_cast<double*>(dst));
    default:
      throw ImageCodecError("cannot enlarge an image of complex samples");
  }
}

// Enlarges `in` (an image in memory) to `out_width` x `out_height`, neither
// smaller than the input, with Lanczos-3 on each axis. The output is written
// once, row by row, in the input's own format: besides it only the few
// horizontally enlarged input rows that one output row needs are held, so a
// resize never needs more than its result's bytes.
VImage enlarge(const VImage& in, int out_width, int out_height) {
  const int bands = in.bands();
  const VipsBandFormat format = in.format();
  const bool alpha = in.has_alpha();
  const double max_alpha = max_alpha_of(in.interpretation());
  // Premultiplied (or plain) float rows, made region by region on this
  // thread from the image in memory.
  const VImage source = alpha ? in.premultiply(VImage::option()->set("max_alpha", max_alpha))
                              : in.cast(VIPS_FORMAT_FLOAT);
  const std::unique_ptr<VipsRegion, void (*)(void*)> region(vips_region_new(source.get_image()),
                                                            g_object_unref);
  const Taps columns = make_taps(in.width(), out_width);
  const Taps rows = make_taps(in.height(), out_height);
  const std::size_t out_row_len = static_cast<std::size_t>(out_width) * bands;

  // The horizontally enlarged input rows, by input row index modulo the
  // ring's size (a row's taps span at most kMaxTaps consecutive rows).
  std::vector<double> ring(out_row_len * Taps::kMaxTaps);
  std::vector<int> ring_row(Taps::kMaxTaps, -1);
  auto enlarged_row = [&](int y) -> const double* {
    double* slot = &ring[out_row_len * (y % Taps::kMaxTaps)];
    if (ring_row[y % Taps::kMaxTaps] == y) return slot;
    VipsRect line{0, y, in.width(), 1};
    if (vips_region_prepare(region.get(), &line) != 0) throw vips::VError();
    const auto* src = reinterpret_cast<const float*>(VIPS_REGION_ADDR(region.get(), 0, y));
    for (int x = 0; x < out_width; ++x) {
      const double* w = &columns.weights[static_cast<std::size_t>(x) * Taps::kMaxTaps];
      for (int b = 0; b < bands; ++b) {
        double sum = 0.0;
        for (int k = 0; k < columns.count[x]; ++k) {
          sum += w[k] * src[static_cast<std::size_t>(columns.first[x] + k) * bands + b];
        }
        slot[static_cast<std::size_t>(x) * bands + b] = sum;
      }
    }
    ring_row[y % Taps::kMaxTaps] = y;
    return slot;
  };

  const std::size_t out_line_bytes = out_row_len * vips_format_sizeof(format);
  std::unique_ptr<void, void (*)(void*)> owned(std::malloc(out_line_bytes * out_height), std::free);
  if (!owned) throw ImageCodecError("out of memory while resizing the image");
  std::vector<double> acc(out_row_len);
  for (int y = 0; y < out_height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double* w = &rows.weights[static_cast<std::size_t>(y) * Taps::kMaxTaps];
    for (int k = 0; k < rows.count[y]; ++k) {
      const double* src = enlarged_row(rows.first[y] + k);
      for (std::size_t i = 0; i < out_row_len; ++i) acc[i] += w[k] * src[i];
    }
    store_row_as(format, acc.data(), out_width, bands, alpha, max_alpha,
                 static_cast<char*>(owned.get()) + out_line_bytes * y);
  }
  // libvips owns the buffer once the image is made (it frees it with the
  // image); until then a failure frees it here.
  VImage out = VImage::new_from_memory_steal(owned.get(), out_line_bytes * out_height, out_width,
                                             out_height, bands, format);
  owned.release();
  return out.copy(VImage::option()->set("interpretation", in.interpretation()));
}

// The bytes of `width` x `height` pixels of `bands` samples in `format`.
std::int64_t bytes_of(std::int64_t width, std::int64_t height, int bands, VipsBandFormat format) {
  return width * height * bands * static_cast<std::int64_t>(vips_format_sizeof(format));
}

// Refuses, from the header alone, an image above MAX_IMAGE_PIXELS or one
// whose pixels would take more than MAX_DECODED_IMAGE_BYTES once decoded
// whole (`whole`: a streamed read holds only a few rows at a time).
void check_decodable(const VImage& header, bool whole) {
  const std::int64_t width = header.width();
  const std::int64_t height = header.height();
  if (width * height > MAX_IMAGE_PIXELS) {
    throw vexo_core::ValueError("Image of " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels exceeds the limit of " +
                                std::to_string(MAX_IMAGE_PIXELS) + " pixels.");
  }
  const std::int64_t bytes = bytes_of(width, height, header.bands(), header.format());
  if (whole && bytes > MAX_DECODED_IMAGE_BYTES) {
    throw vexo_core::ValueError("Image of " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels takes " + std::to_string(bytes) +
                                " bytes decoded, above the limit of " +
                                std::to_string(MAX_DECODED_IMAGE_BYTES) + " bytes.");
  }
}

// The pixels of a lazy image, computed into memory on the calling thread.
// An image loaded for sequential access is read top to bottom, so its
// decoder runs here directly, without the codec's thread pool: libvips 8.14
// may abort the process (an assertion in its thread pool) when a decoder
// fails inside a threaded operation, and may even lose the failure.
VImage compute_on_calling_thread(const VImage& lazy) {
  VipsImage* in = lazy.get_image();
  VImage out(vips_image_new_memory());
  // The memory image takes the header and metadata of the lazy one.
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

// The load options every read of caller bytes uses.
VOption* load_options() {
  return VImage::option()
      ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
      ->set("access", VIPS_ACCESS_SEQUENTIAL);
}

// The block shrink a JPEG or WebP decoder can apply while it decodes, for a
// shrink of `factor` on each axis: a power of two that leaves at least a
// factor of two to the Lanczos reduction after it.
int shrink_on_load(double factor) {
  if (factor >= 16.0) return 8;
  if (factor >= 8.0) return 4;
  if (factor >= 4.0) return 2;
  return 1;
}

// `source` (an image in memory, or one being decoded top to bottom) reduced
// to about `width` x `height` (neither above its size), with Lanczos-3 after
// an integer box shrink for large factors, alpha premultiplied meanwhile;
// computed strip by strip on the calling thread, so only the result and a
// few input rows are ever held.
VImage reduce_streamed(const VImage& source, int width, int height) {
  VImage img = source;
  const VipsBandFormat original = img.format();
  const bool alpha = img.has_alpha();
  const double max_alpha = max_alpha_of(img.interpretation());
  if (alpha) img = img.premultiply(VImage::option()->set("max_alpha", max_alpha));
  img = img.resize(static_cast<double>(width) / img.width(),
                   VImage::option()
                       ->set("vscale", static_cast<double>(height) / img.height())
                       ->set("kernel", VIPS_KERNEL_LANCZOS3));
  if (alpha) img = img.unpremultiply(VImage::option()->set("max_alpha", max_alpha));
  if (img.format() != original) {
    // Round to the nearest value of an integer format (cast truncates and
    // clips to the format's range).
    if (!vips_band_format_isfloat(original) && vips_band_format_isfloat(img.format())) {
      img = img.linear(1.0, 0.5);
    }
    img = img.cast(original);
  }
  return compute_on_calling_thread(img);
}

// Whether libvips refuses to run the operation of type `name` here (the
// untrusted loaders and savers are blocked).
bool is_blocked(const char* name) {
  const GType type = g_type_from_name(name);
  if (type == 0) return true;
  auto* operation = static_cast<VipsOperationClass*>(g_type_class_ref(type));
  const bool blocked = (operation->flags & VIPS_OPERATION_BLOCKED) != 0;
  g_type_class_unref(operation);
  return blocked;
}

// The formats this codec reads from bytes, for the refusal of any other.
const std::string& readable_formats() {
  static const std::string names = [] {
    static const std::pair<const char*, const char*> kReaders[] = {
        {"VipsForeignLoadJpegBuffer", "JPEG"},  {"VipsForeignLoadPngBuffer", "PNG"},
        {"VipsForeignLoadNsgifBuffer", "GIF"},  {"VipsForeignLoadWebpBuffer", "WEBP"},
        {"VipsForeignLoadTiffBuffer", "TIFF"},  {"VipsForeignLoadHeifBuffer", "HEIF, AVIF"},
        {"VipsForeignLoadJxlBuffer", "JXL"},    {"VipsForeignLoadJp2kBuffer", "JPEG2000"},
    };
    std::string out;
    for (const auto& [loader, name] : kReaders) {
      if (!is_blocked(loader)) out += (out.empty() ? "" : ", ") + std::string(name);
    }
    return out;
  }();
  return names;
}

// Whether this codec writes files of `suffix` (its saver exists and is not
// blocked).
bool is_writable(std::string_view suffix) {
  const char* saver = vips_foreign_find_save_buffer(std::string(suffix).c_str());
  if (saver == nullptr) vips_error_clear();
  return saver != nullptr && !is_blocked(saver);
}

// The formats this codec writes, for the refusal of any other.
const std::string& writable_formats() {
  static const std::string names = [] {
    std::string out;
    std::string_view previous;
    for (const auto& [name, suffix] : kSavers) {
      if (suffix == previous) continue;
      previous = suffix;
      if (is_writable(suffix)) out += (out.empty() ? "" : ", ") + std::string(name);
    }
    return out;
  }();
  return names;
}

}  // namespace

struct Image::Impl {
  VImage image;
  std::optional<std::string> format;
  // Opened from encoded bytes: `image` is only their header; the bytes are
  // read again for each streamed reduction, and pixels() decodes them whole
  // once (the loader reads its input only once, top to bottom) and keeps the
  // outcome.
  bool from_bytes = false;
  std::string_view bytes;
  bool closed = false;

  VImage pixels() const {
    if (!from_bytes) return image;
    std::lock_guard lock(decode_mutex);
    if (!decoded && !decode_failure) {
      try {
        check_decodable(image, /*whole=*/true);
        decoded = compute_on_calling_thread(image);
      } catch (const vips::VError& e) {
        decode_failure = std::make_exception_ptr(ImageCodecError(vips_message(e)));
      } catch (...) {
        decode_failure = std::current_exception();
      }
    }
    if (decode_failure) std::rethrow_exception(decode_failure);
    return *decoded;
  }

  // The image reduced to about `width` x `height` (neither above its size)
  // without decoding it whole: bytes are decoded again top to bottom, JPEG
  // and WebP with the decoder's own shrink where the factor is large.
  VImage reduced(int width, int height) const {
    if (!from_bytes) return reduce_streamed(image, width, height);
    {
      std::lock_guard lock(decode_mutex);
      if (decoded) return reduce_streamed(*decoded, width, height);
      if (decode_failure) std::rethrow_exception(decode_failure);
    }
    check_decodable(image, /*whole=*/false);
    const int shrink = shrink_on_load(std::min(static_cast<double>(image.width()) / width,
                                               static_cast<double>(image.height()) / height));
    VOption* options = load_options();
    if (shrink > 1 && format == "JPEG") options->set("shrink", shrink);
    if (shrink > 1 && format == "WEBP") options->set("scale", 1.0 / shrink);
    const VImage source = VImage::new_from_buffer(bytes.data(), bytes.size(), "", options);
    return reduce_streamed(source, width, height);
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
    const char* loader_type = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (loader_type == nullptr) {
      vips_error_clear();
      throw ImageCodecError("cannot identify image file");
    }
    if (is_blocked(loader_type)) {
      throw ImageCodecError("image format not supported; supported formats: " +
                            readable_formats());
    }
    VImage img = VImage::new_from_buffer(bytes.data(), bytes.size(), "", load_options());
    const std::string loader =
        img.get_typeof("vips-loader") != 0 ? img.get_string("vips-loader") : "";
    auto impl = std::make_shared<Impl>();
    impl->format = format_of_loader(loader, img);
    impl->from_bytes = true;
    impl->bytes = bytes;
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
  const VImage& header = self.image;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (static_cast<std::int64_t>(width) * height > MAX_IMAGE_PIXELS) {
    throw vexo_core::ValueError("Resizing to " + size + " would exceed the limit of " +
                                std::to_string(MAX_IMAGE_PIXELS) + " pixels.");
  }
  const std::int64_t output_bytes = bytes_of(width, height, header.bands(), header.format());
  if (output_bytes > MAX_DECODED_IMAGE_BYTES) {
    throw vexo_core::ValueError("Resizing to " + size + " would take " +
                                std::to_string(output_bytes) + " bytes, above the limit of " +
                                std::to_string(MAX_DECODED_IMAGE_BYTES) + " bytes.");
  }
  try {
    // The axes that shrink are reduced first, streamed; the ones that grow
    // are then enlarged from that reduced (at most output-sized) image.
    const int reduced_width = std::min(width, header.width());
    const int reduced_height = std::min(height, header.height());
    VImage img = reduced_width < header.width() || reduced_height < header.height()
                     ? self.reduced(reduced_width, reduced_height)
                     : self.pixels();
    if (img.width() != reduced_width || img.height() != reduced_height) {
      // The reduction rounds its output size; a one-pixel rounding gap is
      // closed by repeating the edge (or cut).
      img = compute_on_calling_thread(img.embed(
          0, 0, reduced_width, reduced_height, VImage::option()->set("extend", VIPS_EXTEND_COPY)));
    }
    if (width > img.width() || height > img.height()) img = enlarge(img, width, height);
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
  if (!is_writable(*suffix)) {
    throw ImageCodecError("image format not supported for writing: " + std::string(format) +
                          "; supported formats: " + writable_formats());
  }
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
