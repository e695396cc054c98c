// The parts of the GStreamer frame sampler that build without GStreamer: its
// records, diagnostics and parameter table, and (in builds without GStreamer)
// the registry entry that reports the backend unavailable.
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

#ifndef VEXO_MM_BUILT_WITH_GSTREAMER
// Defaults to 0 when the build does not define it, so only the #else branch below, the registry
// entry for a missing backend, is compiled and from_kwargs is left out.
#define VEXO_MM_BUILT_WITH_GSTREAMER 0
#endif

namespace vexo_multimodal::media_toolkit {
namespace {

// A frame-rate rule for `field`: whole numbers from 1 to MAX_TARGET_FPS. It
// judges numbers only; anything else is left to the field's type validation.
std::function<vexo::Value(const vexo::Value&)> fps_rule(std::string field) {
  // The field name is moved into the lambda so each error message names its own field. The rule
  // only checks its input and always returns it unchanged.
  return [field = std::move(field)](const vexo::Value& in) {
    // A boolean is skipped even where is_number accepts it, so true is not judged as the number 1.
    if (in.is_number() && !in.is_bool()) {
      const double v = in.as_number();
      // 0 and negative rates fail here. MAX_TARGET_FPS itself passes because the upper test is
      // strict.
      if (v <= 0) throw vexo_core::ValueError(field + " must be greater than 0");
      if (v > frame_sampling::MAX_TARGET_FPS) {
        throw vexo_core::ValueError(field + " must be at most " +
                                    std::to_string(frame_sampling::MAX_TARGET_FPS));
      }
    }
    // Strings, nulls and other non-numbers pass through untouched, for the field's type validation
    // to reject.
    return in;
  };
}

}  // namespace

namespace frame_sampling {

// Built once on first call and returned by reference. Callers that need extra keys copy it first,
// as with_stage does.
const vexo::Map& _BUILD_DEBUG_INFO() {
  static const vexo::Map info{{"operation", "media_toolkit.build"},
                              {"stage", "configure"},
                              {"modality", "video"},
                              {"backend", "gstreamer"}};
  return info;
}

// Has no "stage" key; with_stage adds one to a copy for each error it raises.
const vexo::Map& _PROCESS_DEBUG_INFO() {
  static const vexo::Map info{{"operation", "media_toolkit.process"},
                              {"modality", "video"},
                              {"source_kind", "attachment"},
                              {"backend", "gstreamer"}};
  return info;
}

}  // namespace frame_sampling

// The base fields are inherited, then two are added. The fps rule runs before default_target_fps
// is type-checked, and keys outside the schema are forbidden.
const vexo::records::Schema<GstFrameSamplingConfig>& GstFrameSamplingConfig::schema() {
  static const auto s =
      vexo::records::Schema<GstFrameSamplingConfig>("GstFrameSamplingConfig")
          .inherit(GstBaseConfig::schema())
          .field("min_size_mb", &GstFrameSamplingConfig::min_size_mb)
          .field("default_target_fps", &GstFrameSamplingConfig::default_target_fps,
                 {.before = fps_rule("default_target_fps")})
          .extra(vexo::records::Extra::kForbid);
  return s;
}

// Extends the processor's process config with target_fps only, checked by the same rule. Any other
// key is forbidden.
const vexo::records::Schema<GstFrameSamplingProcessConfig>& GstFrameSamplingProcessConfig::schema() {
  static const auto s =
      vexo::records::Schema<GstFrameSamplingProcessConfig>("GstFrameSamplingProcessConfig")
          .inherit(ProcessorProcessConfig::schema())
          .field("target_fps", &GstFrameSamplingProcessConfig::target_fps,
                 {.before = fps_rule("target_fps")})
          .extra(vexo::records::Extra::kForbid);
  return s;
}

namespace {
// Built once and shared by init_spec, from_kwargs and the unavailable registry entry, so every
// build exposes the same keyword spec.
const vexo::OptionsTable<GstFrameSamplingProcessor::InitOptions>& init_table() {
  using O = GstFrameSamplingProcessor::InitOptions;
  static const auto t = vexo::OptionsTable<O>("GstFrameSamplingProcessor")
                            .optional("target_fps", &O::target_fps)
                            .optional("config", &O::config);
  return t;
}
}  // namespace

const vexo::KwargsSpec& GstFrameSamplingProcessor::init_spec() { return init_table().spec(); }

#if VEXO_MM_BUILT_WITH_GSTREAMER
std::shared_ptr<GstFrameSamplingProcessor> GstFrameSamplingProcessor::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // Both keywords are optional; create receives them as parsed.
  InitOptions options = init_table().from_kwargs(kwargs);
  return create(std::move(options.target_fps), std::move(options.config));
}
#else
namespace {
// An empty type whose only use is the typeid given to the registry entry.
struct UnavailableGstFrameSamplingProcessor {};
}  // namespace

namespace frame_sampling_processor {
void register_gst_backend(MediaToolkitRegistry& registry) {
  // Passes the init table's spec so that callers still see the real keywords where the backend is
  // missing.
  registry.define(unavailable_gst_backend(typeid(UnavailableGstFrameSamplingProcessor),
                                          "GstFrameSamplingProcessor", GST_FRAME_SAMPLING_PROCESSOR_MODULE,
                                          typeid(FrameSamplingProcessor), init_table().spec(), "mixed"));
}
}  // namespace frame_sampling_processor
#endif

}  // namespace vexo_multimodal::media_toolkit
