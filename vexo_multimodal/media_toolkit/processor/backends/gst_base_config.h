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
#include <typeindex>
#include <vector>

#include "support/records/records.h"
#include "support/value/arg.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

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
  // Threads of the video decoders: none, the measured policy of
  // backends/decoder_threads.h; 0, each decoder's own default; n, n threads.
  std::optional<std::int64_t> decoder_threads{};
  static const vexo::records::Schema<GstBaseConfig>& schema();
};

// What a build without GStreamer lacks, for every text that tells a user how
// to get it: the build option, and the GStreamer packages of
// scripts/debian-packages.txt (development files, then the plug-ins).
inline constexpr std::string_view GST_BUILD_OPTION = "-DVEXO_WITH_GSTREAMER=ON";
inline constexpr std::string_view GST_DEBIAN_PACKAGES =
    "libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base "
    "gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly "
    "gstreamer1.0-libav";

// The error of constructing a GStreamer processor where GStreamer is not
// available; `modality` ("mixed", "video" or "audio") goes into debug_info.
exceptions::MediaBackendUnavailableError gst_unavailable_error(std::string_view modality);

// The registry entry of a GStreamer backend in a build without GStreamer: the
// class `name` stands in `family` as its default "gstreamer" backend, checks
// its constructor's keywords against `spec`, and its construction raises
// gst_unavailable_error(modality). `tag` is a type of the caller's own.
MediaToolkitClass unavailable_gst_backend(std::type_index tag, std::string name, std::string module,
                                          std::type_index family, const vexo::KwargsSpec& spec,
                                          std::string modality);

// The stem of a source file name for result names: the name without its last
// extension (the text from the last dot of the last path component; leading
// dots of that component start none), a directory part kept; "video" when
// the name is empty. "a.b.mp4" -> "a.b", ".hidden" -> ".hidden",
// "clips/a.mp4" -> "clips/a".
std::string source_file_stem(std::string_view filename);

}  // namespace vexo_multimodal::media_toolkit
