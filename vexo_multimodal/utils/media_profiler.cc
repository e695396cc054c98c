/*
 * Turns media bytes into a typed profile record: validates the input, detects the MIME type from
 * the bytes themselves, derives the modality from it, and optionally adds rich metadata such as
 * dimensions, duration, frame rate, sample rate and channels. Rich metadata comes from the image
 * codec for image types, or else from a libavformat probe over the in-memory bytes when that
 * library is built in. Every metadata step catches its own failures and yields an empty map, so a
 * profile only fails on missing or empty input or on format detection. The records compare and
 * hash by type name, base fields and their ordered rich fields.
 */
#include "vexo_multimodal/utils/media_profiler.h"

#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/magic/magic.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/native_logs.h"

#ifdef VEXO_MM_HAVE_LIBAVFORMAT
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}
#endif

namespace vexo_multimodal::utils {

using exceptions::MediaInputInvalidError;
using exceptions::MediaProfilingError;

// --- records -------------------------------------------------------------------

vexo::Map MediaProfile::to_debug_info(ToDebugInfoOptions options) const {
  // The base fields are always present; rich fields are added only when asked for.
  vexo::Map out{{"mime_type", mime_type()}, {"modality", modality()}, {"size_bytes", size_bytes()}};
  if (options.include_rich_metadata) {
    // rich_fields() builds a fresh list on each call, so its values can be moved into the map
    // without touching the record.
    for (auto& [name, value] : rich_fields()) {
      // Unset rich fields are left out of the map rather than stored as null.
      if (!value.is_null()) out.set(name, std::move(value));
    }
  }
  return out;
}

namespace {

// An empty optional becomes a null value, which is how every rich_fields() list marks an unset
// field.
template <class T>
vexo::Value optional_value(const std::optional<T>& v) {
  return v ? vexo::Value(*v) : vexo::Value();
}

}  // namespace

// The order of each rich_fields() list matters: operator== compares the two lists position by
// position.
std::vector<std::pair<std::string_view, vexo::Value>> ImageMediaProfile::rich_fields() const {
  return {{"width", optional_value(width_)}, {"height", optional_value(height_)}};
}

std::vector<std::pair<std::string_view, vexo::Value>> VideoMediaProfile::rich_fields() const {
  return {{"duration_seconds", optional_value(duration_seconds_)},
          {"fps", optional_value(fps_)},
          {"width", optional_value(width_)},
          {"height", optional_value(height_)}};
}

std::vector<std::pair<std::string_view, vexo::Value>> AudioMediaProfile::rich_fields() const {
  return {{"duration_seconds", optional_value(duration_seconds_)},
          {"sample_rate_hz", optional_value(sample_rate_hz_)},
          {"channels", optional_value(channels_)}};
}

// Records of different types are never equal, even with identical base fields; only then are the
// rich fields compared.
bool operator==(const MediaProfile& a, const MediaProfile& b) {
  if (a.type_name() != b.type_name() || a.mime_type() != b.mime_type() ||
      a.modality() != b.modality() || a.size_bytes() != b.size_bytes()) {
    return false;
  }
  const auto ra = a.rich_fields();
  const auto rb = b.rich_fields();
  // Equal type names give lists of the same length, so indexing rb by i stays in range.
  for (std::size_t i = 0; i < ra.size(); ++i) {
    // Kinds match, so both lists hold the same names; values must also have
    // the same kind (an unset field never equals a set one).
    if (ra[i].second.kind() != rb[i].second.kind() || !(ra[i].second == rb[i].second)) {
      return false;
    }
  }
  return true;
}

// Combines the type name, the base fields and every rich field with the boost-style hash_combine
// step, so records that operator== finds equal hash alike.
std::size_t MediaProfile::hash() const {
  std::size_t h = std::hash<std::string_view>{}(type_name());
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>{}(mime_type()));
  mix(std::hash<std::string>{}(modality()));
  mix(std::hash<std::int64_t>{}(size_bytes()));
  for (const auto& [name, value] : rich_fields()) {
    // An unset field mixes in 0, so it still shifts the hash; int and float values hash
    // differently, which matches operator== refusing values of different kinds.
    if (value.is_int()) {
      mix(std::hash<std::int64_t>{}(value.as_int()));
    } else if (value.is_float()) {
      mix(std::hash<double>{}(value.as_float()));
    } else {
      mix(0);
    }
  }
  return h;
}

// --- private operations ------------------------------------------------------------

namespace detail {

// Debug info for errors raised before a profile exists. Modality stays "unknown" unless the
// declared type's part before '/' is image, video or audio: "video/mp4" gives "video", while
// "application/pdf" keeps "unknown" but still records the MIME type. A type without '/' is taken
// whole as its family.
vexo::Map _profile_debug_info(const vexo::Bytes* media_bytes,
                              const std::optional<std::string>& mime_type,
                              std::string_view source_kind, std::string_view stage) {
  vexo::Map info{{"stage", stage}, {"modality", "unknown"}, {"source_kind", source_kind}};
  if (media_bytes != nullptr) {
    info.set("size_bytes", static_cast<std::int64_t>(media_bytes->size()));
  }
  if (mime_type && !mime_type->empty()) {
    const std::string family = mime_type->substr(0, mime_type->find('/'));
    if (family == "image" || family == "video" || family == "audio") info.set("modality", family);
    info.set("mime_type", *mime_type);
    info.set("mime_type_source", "declared");
  }
  return info;
}

// Profiling errors always carry the "sniff" stage in their debug info.
MediaProfilingError _profiling_error(const vexo::Bytes* media_bytes,
                                     const std::optional<std::string>& mime_type,
                                     std::string_view source_kind, std::string_view message) {
  return MediaProfilingError::_from_message(
      std::string(message), _profile_debug_info(media_bytes, mime_type, source_kind, "sniff"));
}

// Returns width and height only when both lie in 1..MAX_MEDIA_DIMENSION; any failure to open or
// measure, or an out-of-range size, yields an empty map, which sends the caller on to the
// container probe.
vexo::Map _extract_image_dimensions(const vexo::Bytes& media_bytes) {
  try {
    image_codec::Image img = image_codec::Image::open(media_bytes.data);
    std::pair<int, int> size{0, 0};
    try {
      size = img.size();
    } catch (...) {
      // Closing before the rethrow releases the image even when measuring fails; the outer catch
      // then turns the error into an empty map.
      img.close();
      throw;
    }
    img.close();
    const auto [width, height] = size;
    if (width > 0 && width <= MAX_MEDIA_DIMENSION && height > 0 && height <= MAX_MEDIA_DIMENSION) {
      return vexo::Map{{"width", width}, {"height", height}};
    }
  } catch (const std::exception&) {
  }
  return {};
}

// A missing field, or one of the listed lookup, type or conversion errors, gives a null value; any
// other exception reaches _read_stream_metadata, which drops the whole map.
vexo::Value _metadata_value(const ContainerMetadata& parsed, std::string_view field) {
  try {
    if (!parsed.has(field)) return {};
    return parsed.get(field);
  } catch (const vexo_core::KeyError&) {
  } catch (const vexo_core::TypeError&) {
  } catch (const vexo_core::ValueError&) {
  } catch (const std::out_of_range&) {       // the key error of C++ containers
  } catch (const std::bad_variant_access&) {  // the type error of dynamic values
  } catch (const std::invalid_argument&) {    // the value error of conversions
  }
  return {};
}

namespace {

// Trims C whitespace from both ends; empty or all-whitespace text gives an empty view.
std::string_view strip_ascii(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// A decimal integer text: optional sign, then digits only.
std::optional<std::int64_t> parse_int_text(std::string_view text) {
  // The sign is handled here because integer from_chars does not accept '+'; after one sign, a
  // second one such as in "+-5" is refused. " -42 " becomes "-42", then 42, then -42. The digits
  // must fit a positive int64, otherwise from_chars reports out of range.
  text = strip_ascii(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be digits: "12px" or "30.0" give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -n : n;
}

// A decimal floating-point text (with "inf" and "nan" spellings).
std::optional<double> parse_float_text(std::string_view text) {
  // Same sign handling as parse_int_text, since floating-point from_chars does not take '+'
  // either.
  text = strip_ascii(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  double v = 0.0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // A text that is only partly a number, such as "25fps", is refused before the error code is
  // looked at.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Python reads overlong literals as infinity or zero; both are refused
    // by every bound here.
    return std::nullopt;
  }
  if (ec != std::errc()) return std::nullopt;
  return negative ? -v : v;
}

// Turns a metadata value into an integer: booleans give 1 or 0, floats are truncated toward zero
// (29.97 gives 29), strings must be plain decimal integers.
std::optional<std::int64_t> to_int(const vexo::Value& value) {
  switch (value.kind()) {
    case vexo::Value::Kind::Int:
      return value.as_int();
    case vexo::Value::Kind::Bool:
      return value.as_bool() ? 1 : 0;
    case vexo::Value::Kind::Float: {
      // The 9.2e18 bound sits just below the int64 maximum, so the cast below never leaves the
      // range of the type.
      const double d = std::trunc(value.as_float());
      // NaN and infinity have no integer; values beyond 64 bits exceed every
      // bound anyway.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case vexo::Value::Kind::String:
      return parse_int_text(value.as_string());
    default:
      return std::nullopt;
  }
}

}  // namespace

// Only values in 1..maximum are copied; zero, negative, missing, unparseable or larger values
// leave `key` unset. A width of "1920" is stored as 1920.
void _copy_metadata_int(const ContainerMetadata& parsed, std::string_view field,
                        std::string_view key, vexo::Map& target, std::int64_t maximum) {
  const auto n = to_int(_metadata_value(parsed, field));
  if (n && *n > 0 && *n <= maximum) target.set(key, *n);
}

// Accepts ints, booleans (true gives 1.0), floats and numeric strings; NaN, infinities, zero,
// negatives and values above `maximum` give nothing.
std::optional<double> _positive_float(const vexo::Value& value, double maximum) {
  std::optional<double> v;
  switch (value.kind()) {
    case vexo::Value::Kind::Int:
      v = static_cast<double>(value.as_int());
      break;
    case vexo::Value::Kind::Bool:
      v = value.as_bool() ? 1.0 : 0.0;
      break;
    case vexo::Value::Kind::Float:
      v = value.as_float();
      break;
    case vexo::Value::Kind::String:
      v = parse_float_text(value.as_string());
      break;
    default:
      break;
  }
  if (v && std::isfinite(*v) && *v > 0.0 && *v <= maximum) return v;
  return std::nullopt;
}

// The duration may arrive as a TimeSpan object, which collect_fields stores, or as a plain number
// or string; spans are unwrapped to seconds before the check, with a ceiling of 1e9 seconds.
void _copy_duration(const ContainerMetadata& parsed, vexo::Map& target) {
  vexo::Value value = _metadata_value(parsed, "duration");
  if (auto span = value.object_as<TimeSpan>()) value = span->total_seconds;
  if (auto seconds = _positive_float(value, 1000000000.0)) target.set("duration_seconds", *seconds);
}

// The frame rate must be positive and no more than MAX_FRAME_RATE_FPS.
void _copy_frame_rate(const ContainerMetadata& parsed, vexo::Map& target) {
  if (auto fps = _positive_float(_metadata_value(parsed, "frame_rate"), MAX_FRAME_RATE_FPS)) {
    target.set("fps", *fps);
  }
}

// Reads the container's "nb_channel" field into "channels", accepting 1 to 64.
void _copy_channel_count(const ContainerMetadata& parsed, vexo::Map& target) {
  _copy_metadata_int(parsed, "nb_channel", "channels", target, 64);
}

// Each copier writes only its own key, so fields the container lacks stay out of the map; sample
// rates are accepted from 1 to 768000 Hz. An exception from any copier discards the fields already
// gathered and returns an empty map.
vexo::Map _read_stream_metadata(const ContainerMetadata& parsed) {
  try {
    vexo::Map result;
    _copy_metadata_int(parsed, "width", "width", result, MAX_MEDIA_DIMENSION);
    _copy_metadata_int(parsed, "height", "height", result, MAX_MEDIA_DIMENSION);
    _copy_duration(parsed, result);
    _copy_frame_rate(parsed, result);
    _copy_metadata_int(parsed, "sample_rate", "sample_rate_hz", result, 768000);
    _copy_channel_count(parsed, result);
    return result;
  } catch (const std::exception&) {
    return {};
  }
}

#ifdef VEXO_MM_HAVE_LIBAVFORMAT
namespace {

// libavformat's warnings and errors about damaged input go to this module's
// logger, not to standard error; its notes below warnings are not asked for.
void forward_container_log(void* context, int level, const char* format, va_list args) {
  // Higher libav levels are less severe, so this drops info, verbose and debug messages and keeps
  // warnings and worse.
  if (level > AV_LOG_WARNING) return;
  // The function-local static is created once, on first use, with initialisation the language
  // makes thread-safe.
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.media_profiler");
  char line[1024];
  int print_prefix = 1;
  // Formats into a 1024-byte line, so longer messages are cut; print_prefix starts at 1 on every
  // call, so each line carries libav's context prefix.
  av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix);
  // Errors, fatal and panic messages are forwarded as errors; warnings as warnings.
  native_logs::forward(*logger, level <= AV_LOG_ERROR, line);
}


// The fields libavformat found in one medium, taken while the demuxer was
// open.
class LibavMetadata final : public ContainerMetadata {
 public:
  // Holds a copy of the fields taken from the demuxer, so lookups work after libav has been
  // closed.
  explicit LibavMetadata(vexo::Map fields) : fields_(std::move(fields)) {}
  bool has(std::string_view field) const override { return fields_.contains(field); }
  vexo::Value get(std::string_view field) const override {
    const vexo::Value* v = fields_.find(field);
    // The KeyError is what _metadata_value turns into a null value.
    if (v == nullptr) throw vexo_core::KeyError(std::string(field));
    return *v;
  }

 private:
  vexo::Map fields_;
};

// A read cursor over the caller's bytes, which it does not own; the bytes must outlive the demuxer
// reading them.
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
};

// Copies up to buf_size bytes from the cursor and reports AVERROR_EOF once all are read, so it
// never returns 0.
int read_packet(void* opaque, std::uint8_t* buf, int buf_size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  if (r->pos >= r->size) return AVERROR_EOF;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(buf_size), r->size - r->pos);
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}

// The AVSEEK_FORCE bit is cleared before the mode is checked; AVSEEK_SIZE reports the total
// length. With 100 bytes, SEEK_END with offset -10 moves to 90; a target below 0 or past the end
// gives EINVAL and leaves the cursor where it was.
std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(r->size);
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(r->pos);
  else if (whence == SEEK_END) base = static_cast<std::int64_t>(r->size);
  else if (whence != SEEK_SET) return AVERROR(EINVAL);
  const std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(r->size)) return AVERROR(EINVAL);
  r->pos = static_cast<std::size_t>(target);
  return target;
}

// Demuxers that reference other resources (playlists, concat lists, ...)
// open them through this hook: the probe reads the given bytes and nothing
// else, no file and no URL.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  // Every nested open fails with EPERM.
  return AVERROR(EPERM);
}

// Releases the demuxer on every exit path. The format is closed first; with custom I/O libav
// leaves the I/O context alone, so it is freed here together with its current buffer.
struct Demuxer {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  ~Demuxer() {
    if (format) avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

// Attached pictures such as cover art are skipped for video, so an audio file's cover is not taken
// for a video stream; nullptr when no stream of the type exists.
const AVStream* first_stream(const AVFormatContext* f, AVMediaType type) {
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    if (st->codecpar->codec_type != type) continue;
    if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    return st;
  }
  return nullptr;
}

// True when a video stream lacks its size or an audio stream lacks its rate or channel count; a
// stream that is absent counts as no gap.
bool has_gaps(const AVFormatContext* f) {
  const AVStream* v = first_stream(f, AVMEDIA_TYPE_VIDEO);
  const AVStream* a = first_stream(f, AVMEDIA_TYPE_AUDIO);
  return (v && (v->codecpar->width <= 0 || v->codecpar->height <= 0)) ||
         (a && (a->codecpar->sample_rate <= 0 || a->codecpar->ch_layout.nb_channels <= 0));
}

// Only positive values are recorded. The frame rate uses avg_frame_rate, falling back to
// r_frame_rate. The duration comes from the container in AV_TIME_BASE units (2500000 gives 2.5 s)
// or, failing that, from the longest stream in its own time base (90000 ticks at 1/90000 gives 1
// s).
vexo::Map collect_fields(const AVFormatContext* f) {
  vexo::Map fields;
  if (const AVStream* v = first_stream(f, AVMEDIA_TYPE_VIDEO)) {
    if (v->codecpar->width > 0) fields.set("width", v->codecpar->width);
    if (v->codecpar->height > 0) fields.set("height", v->codecpar->height);
    AVRational rate = v->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = v->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) fields.set("frame_rate", av_q2d(rate));
  }
  if (const AVStream* a = first_stream(f, AVMEDIA_TYPE_AUDIO)) {
    if (a->codecpar->sample_rate > 0) fields.set("sample_rate", a->codecpar->sample_rate);
    if (a->codecpar->ch_layout.nb_channels > 0) {
      fields.set("nb_channel", a->codecpar->ch_layout.nb_channels);
    }
  }
  double seconds = -1.0;
  if (f->duration != AV_NOPTS_VALUE && f->duration > 0) {
    seconds = static_cast<double>(f->duration) / AV_TIME_BASE;
  } else {
    for (unsigned i = 0; i < f->nb_streams; ++i) {
      const AVStream* st = f->streams[i];
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        seconds = std::max(seconds, static_cast<double>(st->duration) * av_q2d(st->time_base));
      }
    }
  }
  if (seconds >= 0.0) {
    // The duration is stored as a TimeSpan object, which _copy_duration unwraps.
    fields.set("duration", vexo::Value::object(std::make_shared<TimeSpan>(TimeSpan{seconds}),
                                               "TimeSpan"));
  }
  return fields;
}

// Opens the container over the bytes and returns its metadata, or nullptr
// when no format is recognised.
std::unique_ptr<ContainerMetadata> parse_container(const vexo::Bytes& media_bytes) {
  // Log routing is decided once per process.
  static std::once_flag routed;
  std::call_once(routed, [] {
    // Unless the application chose a log level (and so its own handling) itself.
    if (av_log_get_level() == AV_LOG_INFO) {
      av_log_set_level(AV_LOG_WARNING);
      av_log_set_callback(forward_container_log);
    }
  });
  // The reader and the demuxer live on this stack frame; the returned record holds only copied
  // fields, so nothing refers to `media_bytes` after the return.
  MemoryReader reader{media_bytes.bytes(), media_bytes.size()};
  Demuxer d;
  constexpr int kBufferSize = 64 * 1024;
  // Until avio_alloc_context succeeds the buffer is owned here and freed below; after that the
  // Demuxer frees it through io->buffer.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) throw std::bad_alloc();
  // Write flag 0 and no write callback: the context only reads.
  d.io = avio_alloc_context(buffer, kBufferSize, 0, &reader, read_packet, nullptr, seek);
  if (d.io == nullptr) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  d.format = avformat_alloc_context();
  // If this allocation fails, the Demuxer destructor still frees the I/O context.
  if (d.format == nullptr) throw std::bad_alloc();
  d.format->pb = d.io;
  // CUSTOM_IO keeps avformat_close_input from closing the I/O context, which the Demuxer frees
  // itself.
  d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  d.format->io_open = refuse_open;
  AVDictionary* options = nullptr;
  // An empty protocol whitelist, together with refuse_open, keeps the probe from opening anything
  // besides the given bytes.
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  const int opened = avformat_open_input(&d.format, "media", nullptr, &options);
  av_dict_free(&options);
  // On failure d.format is left null, so the destructor frees only the I/O context.
  if (opened < 0) return nullptr;  // avformat_open_input freed the context
  if (has_gaps(d.format)) {
    // Some formats keep the picture size or the sample rate in the first
    // packets rather than the header; a short, bounded look fills them in.
    d.format->probesize = 2 * 1024 * 1024;
    d.format->max_analyze_duration = AV_TIME_BASE;
    avformat_find_stream_info(d.format, nullptr);
  }
  return std::make_unique<LibavMetadata>(collect_fields(d.format));
}

}  // namespace
#endif  // VEXO_MM_HAVE_LIBAVFORMAT

// nullptr without libavformat, or when no format is recognised.
std::unique_ptr<ContainerMetadata> _open_container_parser(const vexo::Bytes& media_bytes) {
#ifdef VEXO_MM_HAVE_LIBAVFORMAT
  return parse_container(media_bytes);
#else
  (void)media_bytes;
  return nullptr;
#endif
}

// Reports only whether libavformat support was compiled in.
bool _container_parser_built() {
#ifdef VEXO_MM_HAVE_LIBAVFORMAT
  return true;
#else
  return false;
#endif
}

// Unrecognised bytes and any exception from parsing or reading give an empty map.
vexo::Map _probe_stream_metadata(const vexo::Bytes& media_bytes) {
#ifdef VEXO_MM_HAVE_LIBAVFORMAT
  try {
    std::unique_ptr<ContainerMetadata> parsed = _open_container_parser(media_bytes);
    if (!parsed) return {};
    return _read_stream_metadata(*parsed);
  } catch (const std::exception&) {
    return {};
  }
#else
  (void)media_bytes;
  return {};
#endif
}

// Empty input or input above MAX_PROBE_INPUT_BYTES is not probed at all. For image types the codec
// is tried first; when it yields nothing, as with an unreadable image or one with out-of-range
// dimensions, the container probe gets a turn.
vexo::Map _extract_rich_media_metadata(const vexo::Bytes& media_bytes, std::string_view mime_type) {
  if (media_bytes.empty() || media_bytes.size() > MAX_PROBE_INPUT_BYTES) return {};
  if (mime_type.rfind("image/", 0) == 0) {
    vexo::Map dimensions = _extract_image_dimensions(media_bytes);
    if (!dimensions.empty()) return dimensions;
  }
  return _probe_stream_metadata(media_bytes);
}

}  // namespace detail

// --- profile_media -------------------------------------------------------------

namespace {

// A double accepts any number, int or float; an integer accepts only the Int kind, so a float
// width gives nothing.
template <class T>
std::optional<T> rich(const vexo::Map& metadata, std::string_view key) {
  const vexo::Value* v = metadata.find(key);
  if (v == nullptr) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    if (v->is_number()) return v->as_number();
  } else {
    if (v->is_int()) return v->as_int();
  }
  return std::nullopt;
}

// Picks the record class by modality; any other modality, such as "text" or "unknown", gets the
// base record without rich fields, and metadata keys a type does not use (an image's fps) are
// ignored.
MediaProfilePtr build_profile(std::string mime_type, std::string modality, std::int64_t size,
                              const vexo::Map& metadata) {
  if (modality == "image") {
    return std::make_shared<const ImageMediaProfile>(ImageMediaProfile::Fields{
        .mime_type = std::move(mime_type),
        .modality = std::move(modality),
        .size_bytes = size,
        .width = rich<std::int64_t>(metadata, "width"),
        .height = rich<std::int64_t>(metadata, "height")});
  }
  if (modality == "video") {
    return std::make_shared<const VideoMediaProfile>(VideoMediaProfile::Fields{
        .mime_type = std::move(mime_type),
        .modality = std::move(modality),
        .size_bytes = size,
        .duration_seconds = rich<double>(metadata, "duration_seconds"),
        .fps = rich<double>(metadata, "fps"),
        .width = rich<std::int64_t>(metadata, "width"),
        .height = rich<std::int64_t>(metadata, "height")});
  }
  if (modality == "audio") {
    return std::make_shared<const AudioMediaProfile>(AudioMediaProfile::Fields{
        .mime_type = std::move(mime_type),
        .modality = std::move(modality),
        .size_bytes = size,
        .duration_seconds = rich<double>(metadata, "duration_seconds"),
        .sample_rate_hz = rich<std::int64_t>(metadata, "sample_rate_hz"),
        .channels = rich<std::int64_t>(metadata, "channels")});
  }
  return std::make_shared<const MediaProfile>(MediaProfile::Fields{
      .mime_type = std::move(mime_type), .modality = std::move(modality), .size_bytes = size});
}

// Validation, detection and the record: `media_bytes` is null when the
// media are not bytes.
MediaProfilePtr profile(const vexo::Bytes* media_bytes, const std::optional<std::string>& declared,
                        std::string_view source_kind, ProfileMediaOptions options) {
  // A value that is neither bytes nor an attachment arrives here as null and is rejected at the
  // "validate" stage.
  if (media_bytes == nullptr) {
    throw MediaInputInvalidError(
        {.valid_input = "Provide media bytes or an attachment containing bytes.",
         .debug_info = detail::_profile_debug_info(media_bytes, declared, source_kind, "validate")});
  }
  const vexo::Bytes& bytes = *media_bytes;
  if (bytes.empty()) {
    throw MediaInputInvalidError(
        {.valid_input = "Provide a non-empty media file and try again.",
         .debug_info = detail::_profile_debug_info(media_bytes, declared, source_kind, "validate")});
  }

  std::string detected;
  try {
    // The format is detected from the bytes themselves; a declared type only feeds the debug info
    // and never picks the modality.
    detected = vexo::magic::mime_type_of(bytes.data);
  } catch (const std::exception&) {
    // Raises the profiling error together with the current exception from the detector.
    vexo_core::raise_from(
        detail::_profiling_error(media_bytes, declared, source_kind,
                                 "We could not inspect the media bytes to identify their format. "
                                 "Check the input and try again."),
        std::current_exception());
  }
  // The detected string is filtered through _safe_mime_type; a rejected value fails profiling at
  // the "sniff" stage.
  std::optional<std::string> mime_type = exceptions::_safe_mime_type(vexo::Value(detected));
  if (!mime_type) {
    throw detail::_profiling_error(
        media_bytes, declared, source_kind,
        "We could not determine a valid media format from these bytes. Provide the bytes of a "
        "supported media file or try a different file.");
  }

  // "image/png" gives "image" and "application/pdf" gives "application", capped at 32 characters;
  // octet-stream, the type of bytes with no recognised format, gives "unknown".
  std::string modality = *mime_type == "application/octet-stream"
                             ? std::string("unknown")
                             : mime_type->substr(0, mime_type->find('/')).substr(0, 32);

  vexo::Map metadata;
  // A metadata failure only drops the rich fields; the profile is still returned.
  if (options.include_rich_metadata) {
    try {
      metadata = detail::_extract_rich_media_metadata(bytes, *mime_type);
    } catch (const std::exception&) {
      metadata = {};
    }
  }
  return build_profile(std::move(*mime_type), std::move(modality),
                       static_cast<std::int64_t>(bytes.size()), metadata);
}

}  // namespace

// Bare bytes have no declared type.
MediaProfilePtr profile_media(const vexo::Bytes& media, ProfileMediaOptions options) {
  return profile(&media, std::nullopt, "bytes", options);
}

// The attachment's declared MIME type is filtered like a detected one and only reaches debug info.
MediaProfilePtr profile_media(const vexo_inference::Attachment& media,
                              ProfileMediaOptions options) {
  const std::optional<std::string> declared =
      exceptions::_safe_mime_type(vexo::Value(media.mime_type));
  return profile(&media.data, declared, "attachment", options);
}

// Attachment objects are tried first, then bytes; anything else reaches profile() as null with
// source kind "bytes".
MediaProfilePtr profile_media(const vexo::Value& media, ProfileMediaOptions options) {
  if (auto attachment = media.object_as<vexo_inference::Attachment>()) {
    return profile_media(*attachment, options);
  }
  return profile(media.is_bytes() ? &media.as_bytes() : nullptr, std::nullopt, "bytes", options);
}

}  // namespace vexo_multimodal::utils
