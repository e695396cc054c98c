// The settings records of the GStreamer clip processor and the window rule
// they share.
//
//   auto config = GstVideoClipConfig::create({{"default_windows", vexo::List{vexo::List{5, 12}}}});
//   auto call = GstVideoClipProcessConfig::create({{"windows", vexo::List{vexo::List{0, 2}}}});
//
// A window is (start, end) in seconds: finite, not below 0, below
// _MAX_WINDOW_SECONDS (so start × 10^9 fits a signed 64-bit position), and
// end > start; a list of windows is never empty. `create` is the direct
// construction: a validation failure becomes ComponentConfigError
// (GstVideoClipConfig) or MediaOperationConfigError (GstVideoClipProcessConfig),
// component "Video clipping", with the ValidationError as cause.
// `model_validate` still raises the plain ValidationError. Both records reject
// unknown fields; the per-call record is immutable.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "support/records/records.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/video_clip_processor.h"

namespace vexo_multimodal::media_toolkit {

inline constexpr const char* _VIDEO_CLIP_COMPONENT_NAME = "Video clipping";
// The double nearest (2^63 - 1) / 10^9; the bound itself is rejected.
inline constexpr double _MAX_WINDOW_SECONDS = 9223372036.854776;

using ClipWindows = std::vector<VideoClipProcessor::Window>;

// Throws vexo_core::ValueError with the rule's message for the first failure.
void validate_clip_windows(const ClipWindows& windows);

struct GstVideoClipProcessConfig
    : vexo::records::Record<GstVideoClipProcessConfig, ProcessorProcessConfig> {
  ClipWindows windows{};
  static const vexo::records::Schema<GstVideoClipProcessConfig>& schema();
  // Direct construction from fields; MediaOperationConfigError on failure.
  static GstVideoClipProcessConfig create(const vexo::Kwargs& fields);
};

struct GstVideoClipConfig : vexo::records::Record<GstVideoClipConfig, GstBaseConfig> {
  std::optional<ClipWindows> default_windows{};
  static const vexo::records::Schema<GstVideoClipConfig>& schema();
  // Direct construction from fields; ComponentConfigError on failure.
  static GstVideoClipConfig create(const vexo::Kwargs& fields);
};

}  // namespace vexo_multimodal::media_toolkit

namespace vexo::records {

// A window reads from a list of exactly two numbers and dumps as one.
template <>
struct Codec<std::pair<double, double>> {
  static std::optional<std::pair<double, double>> decode(const Value& in, DecodeContext& cx) {
    const List* list = in.if_list();
    if (!list) {
      cx.fail("tuple_type", "Input should be a valid tuple", in);
      return std::nullopt;
    }
    if (list->size() != 2) {
      cx.fail(list->size() < 2 ? "missing" : "too_long",
              list->size() < 2 ? "Field required" : "Tuple should have at most 2 items after validation",
              in);
      return std::nullopt;
    }
    std::optional<double> parts[2];
    for (std::size_t i = 0; i < 2; ++i) {
      LocGuard at(cx, static_cast<std::int64_t>(i));
      parts[i] = Codec<double>::decode((*list)[i], cx);
    }
    if (!parts[0] || !parts[1]) return std::nullopt;
    return std::pair{*parts[0], *parts[1]};
  }
  static Value encode(const std::pair<double, double>& v, const Encoding& how) {
    return List{Codec<double>::encode(v.first, how), Codec<double>::encode(v.second, how)};
  }
  static bool kind_matches(const Value& in) { return in.is_list(); }
  static std::string expected() { return "a valid tuple"; }
};

}  // namespace vexo::records
