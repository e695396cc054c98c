// Content-derived media profiles: the MIME type detected from the bytes
// (libmagic), the broad modality and the size, plus, on request, bounded rich
// metadata (pixel size, duration, frame rate, sample rate, channels) read in
// memory without decoding the media.
//
//   using namespace vexo_multimodal::utils;
//   auto profile = profile_media(video_bytes, {.include_rich_metadata = true});
//   if (profile->modality() == "video") {
//     const auto* video = profile->as<VideoMediaProfile>();
//     double seconds = video->duration_seconds().value_or(0.0);
//   }
//
// A MIME type declared by an attachment never decides the profile; it only
// enters the diagnostics of a failed call. Profiles are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"

namespace vexo_multimodal::exceptions {
class MediaProfilingError;
}

namespace vexo_multimodal::utils {

struct ToDebugInfoOptions {
  // Adds the kind's rich fields that are set, in field order.
  bool include_rich_metadata = false;
};

// The base profile: what every medium has. Also the profile of modalities
// without rich fields ("unknown", "text", "application", ...).
class MediaProfile {
 public:
  struct Fields {
    std::string mime_type{};  // detected, lower case, no parameters
    std::string modality{};   // "image", "video", ...; "unknown" for a generic byte stream
    std::int64_t size_bytes = 0;
  };
  explicit MediaProfile(Fields fields) : base_(std::move(fields)) {}
  MediaProfile(const MediaProfile&) = default;
  MediaProfile& operator=(const MediaProfile&) = delete;
  virtual ~MediaProfile() = default;

  const std::string& mime_type() const { return base_.mime_type; }
  const std::string& modality() const { return base_.modality; }
  std::int64_t size_bytes() const { return base_.size_bytes; }

  // The record's class name ("MediaProfile", "VideoMediaProfile", ...).
  virtual std::string_view type_name() const { return "MediaProfile"; }

  // "mime_type", "modality", "size_bytes", then (on request) every rich field
  // of the kind that is set, under its field name, in field order.
  vexo::Map to_debug_info(ToDebugInfoOptions options = {}) const;

  // The kind's own fields after the three base fields, unset ones as null.
  virtual std::vector<std::pair<std::string_view, vexo::Value>> rich_fields() const { return {}; }

  // The same kind and equal fields.
  friend bool operator==(const MediaProfile& a, const MediaProfile& b);
  std::size_t hash() const;

  // This profile as kind T, or nullptr when it is of another kind.
  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(this);
  }

 private:
  Fields base_;
};

class ImageMediaProfile final : public MediaProfile {
 public:
  struct Fields {
    std::string mime_type{};
    std::string modality{};
    std::int64_t size_bytes = 0;
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
  };
  explicit ImageMediaProfile(Fields f)
      : MediaProfile({f.mime_type, f.modality, f.size_bytes}), width_(f.width), height_(f.height) {}
  std::optional<std::int64_t> width() const { return width_; }
  std::optional<std::int64_t> height() const { return height_; }
  std::string_view type_name() const override { return "ImageMediaProfile"; }
  std::vector<std::pair<std::string_view, vexo::Value>> rich_fields() const override;

 private:
  std::optional<std::int64_t> width_, height_;
};

class VideoMediaProfile final : public MediaProfile {
 public:
  struct Fields {
    std::string mime_type{};
    std::string modality{};
    std::int64_t size_bytes = 0;
    std::optional<double> duration_seconds{};
    std::optional<double> fps{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
  };
  explicit VideoMediaProfile(Fields f)
      : MediaProfile({f.mime_type, f.modality, f.size_bytes}),
        duration_seconds_(f.duration_seconds),
        fps_(f.fps),
        width_(f.width),
        height_(f.height) {}
  std::optional<double> duration_seconds() const { return duration_seconds_; }
  std::optional<double> fps() const { return fps_; }
  std::optional<std::int64_t> width() const { return width_; }
  std::optional<std::int64_t> height() const { return height_; }
  std::string_view type_name() const override { return "VideoMediaProfile"; }
  std::vector<std::pair<std::string_view, vexo::Value>> rich_fields() const override;

 private:
  std::optional<double> duration_seconds_, fps_;
  std::optional<std::int64_t> width_, height_;
};

class AudioMediaProfile final : public MediaProfile {
 public:
  struct Fields {
    std::string mime_type{};
    std::string modality{};
    std::int64_t size_bytes = 0;
    std::optional<double> duration_seconds{};
    std::optional<std::int64_t> sample_rate_hz{};
    std::optional<std::int64_t> channels{};
  };
  explicit AudioMediaProfile(Fields f)
      : MediaProfile({f.mime_type, f.modality, f.size_bytes}),
        duration_seconds_(f.duration_seconds),
        sample_rate_hz_(f.sample_rate_hz),
        channels_(f.channels) {}
  std::optional<double> duration_seconds() const { return duration_seconds_; }
  std::optional<std::int64_t> sample_rate_hz() const { return sample_rate_hz_; }
  std::optional<std::int64_t> channels() const { return channels_; }
  std::string_view type_name() const override { return "AudioMediaProfile"; }
  std::vector<std::pair<std::string_view, vexo::Value>> rich_fields() const override;

 private:
  std::optional<double> duration_seconds_;
  std::optional<std::int64_t> sample_rate_hz_, channels_;
};

using MediaProfilePtr = std::shared_ptr<const MediaProfile>;

struct ProfileMediaOptions {
  // Also read pixel size, duration, frame rate, sample rate and channels
  // (buffers of at most 64 MiB; whatever cannot be read stays unset).
  bool include_rich_metadata = false;
};

// Profiles media bytes. Throws MediaInputInvalidError for empty bytes and
// MediaProfilingError when no valid MIME type can be detected.
MediaProfilePtr profile_media(const vexo::Bytes& media, ProfileMediaOptions options = {});
// Profiles the `data` of an attachment; its declared `mime_type` only enters
// the diagnostics of a failure.
MediaProfilePtr profile_media(const vexo_inference::Attachment& media,
                              ProfileMediaOptions options = {});
// Profiles a dynamic value: bytes, or an attachment handle. Any other value
// (text, a number, null, a null handle) throws MediaInputInvalidError.
MediaProfilePtr profile_media(const vexo::Value& media, ProfileMediaOptions options = {});

namespace detail {

// Largest buffer for which rich metadata is gathered.
inline constexpr std::size_t MAX_PROBE_INPUT_BYTES = 64 * 1024 * 1024;
// Largest accepted width or height in pixels.
inline constexpr std::int64_t MAX_MEDIA_DIMENSION = 100000;
// Largest accepted frame rate.
inline constexpr double MAX_FRAME_RATE_FPS = 1000;

// A length of time, as a container reports a duration. Stored in a value as
// an object handle (vexo::Value::object(std::make_shared<TimeSpan>(...))).
struct TimeSpan {
  double total_seconds = 0.0;
};

// Read-only view of the metadata a container probe found in one medium.
// `get` returns an integer, a float, a decimal text or a TimeSpan handle,
// depending on the format.
class ContainerMetadata {
 public:
  virtual ~ContainerMetadata() = default;
  virtual bool has(std::string_view field) const = 0;
  virtual vexo::Value get(std::string_view field) const = 0;
};

// The diagnostics of a failed profiling call: "stage", "modality",
// "source_kind", then "size_bytes" when the media are bytes (`media_bytes`
// is null for any other value), then "mime_type" and "mime_type_source"
// ("declared") for a declared type.
vexo::Map _profile_debug_info(const vexo::Bytes* media_bytes,
                              const std::optional<std::string>& mime_type,
                              std::string_view source_kind, std::string_view stage);
// A MediaProfilingError (not raised) with `message` as its public message and
// the "sniff" diagnostics.
exceptions::MediaProfilingError _profiling_error(const vexo::Bytes* media_bytes,
                                                 const std::optional<std::string>& mime_type,
                                                 std::string_view source_kind,
                                                 std::string_view message);

// The rich-metadata dispatch: nothing for an empty or too large buffer; the
// image size for an "image/" type when readable; else the container probe.
vexo::Map _extract_rich_media_metadata(const vexo::Bytes& media_bytes, std::string_view mime_type);
// {"width", "height"} from the image header, or empty.
vexo::Map _extract_image_dimensions(const vexo::Bytes& media_bytes);
// Any of "width", "height", "duration_seconds", "fps", "sample_rate_hz",
// "channels" from the container headers, or empty.
vexo::Map _probe_stream_metadata(const vexo::Bytes& media_bytes);
// The container parser over `media_bytes` (headers only; a short bounded
// stream analysis only where headers leave a gap; no file, no size cap):
// nullptr when no format is recognised, and always on a build without
// libavformat. Its fields are those _read_stream_metadata reads, "duration" a
// TimeSpan handle. Failures of the demuxer set-up (memory) propagate.
std::unique_ptr<ContainerMetadata> _open_container_parser(const vexo::Bytes& media_bytes);
// Whether the build has the container parser (libavformat).
bool _container_parser_built();
// The bounded fields of a parsed medium, in that key order; empty when a
// read fails with an error other than a key, type or value error.
vexo::Map _read_stream_metadata(const ContainerMetadata& parsed);

// The field's value; null when absent or when reading it raises a key, type
// or value error (any other error propagates).
vexo::Value _metadata_value(const ContainerMetadata& parsed, std::string_view field);
// Sets target[key] to the field as an integer in (0, maximum].
void _copy_metadata_int(const ContainerMetadata& parsed, std::string_view field,
                        std::string_view key, vexo::Map& target, std::int64_t maximum);
void _copy_duration(const ContainerMetadata& parsed, vexo::Map& target);
void _copy_frame_rate(const ContainerMetadata& parsed, vexo::Map& target);
void _copy_channel_count(const ContainerMetadata& parsed, vexo::Map& target);
// The value as a finite float in (0, maximum], or nullopt.
std::optional<double> _positive_float(const vexo::Value& value, double maximum);

}  // namespace detail
}  // namespace vexo_multimodal::utils

template <>
struct std::hash<vexo_multimodal::utils::MediaProfile> {
  std::size_t operator()(const vexo_multimodal::utils::MediaProfile& p) const { return p.hash(); }
};
