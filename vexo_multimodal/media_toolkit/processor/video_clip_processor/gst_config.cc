// The parts of the GStreamer clip processor that build without GStreamer: the
// window rule and its two settings records, so that callers can build and
// check a per-call configuration in every build.
#include <cmath>
#include <optional>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit {
namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaOperationConfigError;

void check_timestamp(double seconds) {
  // NaN fails both comparisons, so test it with the infinities; -0.0 is 0.
  if (!std::isfinite(seconds) || seconds < 0) {
    throw vexo_core::ValueError("window timestamps must be finite and nonnegative");
  }
  if (seconds >= _MAX_WINDOW_SECONDS) {
    throw vexo_core::ValueError("window timestamps must be less than 9223372036.854776 seconds");
  }
}

// The window rule runs only on input that reads as a list of number pairs:
// anything else is left to the field's type validation, which reports it at
// its own location.
std::optional<ClipWindows> as_windows(const vexo::Value& in) {
  const vexo::List* list = in.if_list();
  if (!list) return std::nullopt;
  ClipWindows out;
  out.reserve(list->size());
  for (const vexo::Value& item : *list) {
    const vexo::List* pair = item.if_list();
    if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number()) {
      return std::nullopt;
    }
    out.emplace_back((*pair)[0].as_number(), (*pair)[1].as_number());
  }
  return out;
}

vexo::Value windows_rule(const vexo::Value& in) {
  if (std::optional<ClipWindows> windows = as_windows(in)) validate_clip_windows(*windows);
  return in;
}

vexo::Value default_windows_rule(const vexo::Value& in) {
  if (in.is_null()) return in;
  return windows_rule(in);
}

}  // namespace

void validate_clip_windows(const ClipWindows& windows) {
  if (windows.empty()) throw vexo_core::ValueError("windows must not be empty");
  for (const auto& [start, end] : windows) {
    check_timestamp(start);
    check_timestamp(end);
    if (end <= start) throw vexo_core::ValueError("window end must be > start");
  }
}

const vexo::records::Schema<GstVideoClipProcessConfig>& GstVideoClipProcessConfig::schema() {
  static const auto s =
      vexo::records::Schema<GstVideoClipProcessConfig>("GstVideoClipProcessConfig")
          .inherit(ProcessorProcessConfig::schema())
          .field("windows", &GstVideoClipProcessConfig::windows,
                 {.required = true, .before = windows_rule})
          .extra(vexo::records::Extra::kForbid);
  return s;
}

GstVideoClipProcessConfig GstVideoClipProcessConfig::create(const vexo::Kwargs& fields) {
  try {
    return model_validate(vexo::Value(fields));
  } catch (const vexo::records::ValidationError& e) {
    auto error = MediaOperationConfigError::from_validation_error(
        e, {.component = _VIDEO_CLIP_COMPONENT_NAME,
            .subject = "process_config options",
            .default_parameter = "process_config"});
    error.set_cause(std::current_exception());
    throw error;
  }
}

const vexo::records::Schema<GstVideoClipConfig>& GstVideoClipConfig::schema() {
  static const auto s = vexo::records::Schema<GstVideoClipConfig>("GstVideoClipConfig")
                            .inherit(GstBaseConfig::schema())
                            .field("default_windows", &GstVideoClipConfig::default_windows,
                                   {.before = default_windows_rule})
                            .extra(vexo::records::Extra::kForbid);
  return s;
}

GstVideoClipConfig GstVideoClipConfig::create(const vexo::Kwargs& fields) {
  try {
    return model_validate(vexo::Value(fields));
  } catch (const vexo::records::ValidationError& e) {
    auto error = ComponentConfigError::from_validation_error(
        e, {.component = _VIDEO_CLIP_COMPONENT_NAME,
            .subject = "GstVideoClipConfig options",
            .default_parameter = "config"});
    error.set_cause(std::current_exception());
    throw error;
  }
}

}  // namespace vexo_multimodal::media_toolkit
