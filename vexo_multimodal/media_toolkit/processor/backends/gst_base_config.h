// What the GStreamer processors share that builds without GStreamer: the
// availability flag, the time-out defaults, the encoder records and tables,
// and the settings record every processor's own record derives from. Code
// that only checks options (a captioner validating an output format, a preset
// asking whether GStreamer is there) includes this header alone.
//
//   if (!GST_AVAILABLE) return fallback();
//   GstBaseConfig c = GstBaseConfig::model_validate(vexo::Map{{"timeout", 60}});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/records/records.h"
#include "support/value/arg.h"
#include "support/value/value.h"

namespace vexo_multimodal::media_toolkit {

// True when the library was built with GStreamer (and not hidden by
// ScopedGstUnavailableForTesting). Reads like a flag: `if (!GST_AVAILABLE)`.
struct GstAvailability {
  explicit operator bool() const;
};
inline constexpr GstAvailability GST_AVAILABLE{};

// Hides GStreamer for its lifetime, as on a build without it (tests).
class ScopedGstUnavailableForTesting {
 public:
  ScopedGstUnavailableForTesting();
  ~ScopedGstUnavailableForTesting();
  ScopedGstUnavailableForTesting(const ScopedGstUnavailableForTesting&) = delete;
  ScopedGstUnavailableForTesting& operator=(const ScopedGstUnavailableForTesting&) = delete;

 private:
  bool saved_;
};

inline constexpr std::int64_t DEFAULT_TIMEOUT_SECONDS = 300;
// A timeout override: unset (the configured timeout applies), null, or any
// value, judged by BaseGstreamerProcessor::_resolve_pipeline_timeout.
using TimeoutOverride = vexo::Arg<vexo::Value>;
inline const TimeoutOverride _UNSET_TIMEOUT{};
inline constexpr std::string_view _GST_BACKEND = "gstreamer";
inline constexpr std::string_view _MEDIA_TASK = "media";

// A selected encoder and its container.
struct EncoderFormatInfo {
  std::string encoder;    // "x264enc"
  std::string muxer;      // "mp4mux"; the encoder itself for "wavenc"
  std::string extension;  // "mp4", without the dot
  std::string mime;       // "video/mp4"

  friend bool operator==(const EncoderFormatInfo&, const EncoderFormatInfo&) = default;
  // "EncoderFormatInfo(encoder='x264enc', muxer='mp4mux', extension='mp4', mime='video/mp4')"
  std::string repr() const;
};

// One row of an encoder table: encoder -> (muxer, extension, mime).
struct FormatRow {
  std::string encoder, muxer, extension, mime;
};
using FormatMap = std::vector<FormatRow>;  // ordered, best first

// Settings shared by every GStreamer processor (unknown keys are dropped).
struct GstBaseConfig : vexo::records::Record<GstBaseConfig> {
  std::optional<std::int64_t> timeout = DEFAULT_TIMEOUT_SECONDS;
  bool audio_passthrough = true;
  std::optional<std::string> video_encoder{};
  std::optional<std::string> audio_encoder{};
  static const vexo::records::Schema<GstBaseConfig>& schema();
};

}  // namespace vexo_multimodal::media_toolkit
