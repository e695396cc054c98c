// The hybrid video captioner: a video captioner that captions nothing by
// itself. It holds up to five optional components (a video captioner, an
// image captioner, a segmenter, a transcriber, a keyframe extractor) and hands
// every video to the flow registered for its pipeline mode.
//
//   auto captioner = std::make_shared<HybridVideoToCaption>(HybridVideoToCaption::Options{
//       .video_captioner = LMBasedVideoToCaption::from_preset()});
//   auto r = co_await captioner->convert(vexo::Value("/data/talk.mp4"));
//   r.tag;   // "caption"
//
// Flows live in a FlowRegistry owned by the class: mode key -> handler and the
// components the flow needs (each item a name, or a group of names of which
// one is enough). Applications add flows with register_flow; the captioner
// checks a flow's needs when it is constructed, so a missing component fails
// there and not in the middle of a run:
//
//   HybridVideoToCaption::register_flow("scene_list", my_flow, vexo::List{"segmenter"});
//
// A subclass that wants flows of its own owns a registry made, on first use,
// as a copy of its parent's at that moment, and passes it (with its class
// name) up the constructor chain:
//
//   class MyCaptioner : public HybridVideoToCaption {
//    public:
//     static FlowRegistry& flow_registry() {
//       static FlowRegistry registry("MyCaptioner", HybridVideoToCaption::flow_registry());
//       return registry;
//     }
//     explicit MyCaptioner(Options o) : HybridVideoToCaption("MyCaptioner", flow_registry(), std::move(o)) {}
//   };
//
// The audio extractor, video clipper and frame sampler are built on first use
// (by the flows, through the flow context) and kept for the captioner's life.
// Errors: construction raises ComponentConfigError (debug_info {"stage":
// "configure", "modality": "video"}) for bad audio-extraction options, an
// unregistered mode or a missing component; a flow's foreign failure becomes
// a media-operation error of the task "hybrid video caption"; library errors
// pass unchanged. One captioner serves one conversion at a time (no locks).
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

namespace vexo_multimodal::modality_converter {

namespace hybrid_video_to_caption {

// `component` of every construction error.
inline constexpr std::string_view COMPONENT_NAME = "Hybrid video captioner";
// `component` of every registration error.
inline constexpr std::string_view REGISTRY_NAME = "Hybrid flow registry";
// {"stage": "configure", "modality": "video"}
const vexo::Map& CONFIG_DEBUG_INFO();

// The module logger's name (the overwrite warning of register_flow).
inline constexpr std::string_view CORE_MODULE =
    "vexo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption.core";

// One requirement of a flow: a component name, or a group of names of which
// at least one must be present (an empty group is never satisfied).
using RequiredComponent = std::variant<std::string, std::vector<std::string>>;

struct FlowEntry {
  FlowHandler handler;
  // Shared between registry copies; entries are replaced, never changed.
  std::shared_ptr<const std::vector<RequiredComponent>> required_components;
};

// Mode key -> flow, in registration order. No lock: register flows at start-up.
class FlowRegistry {
 public:
  // An empty registry of the class `class_name`.
  explicit FlowRegistry(std::string class_name);
  // A registry of `class_name` starting as a copy of `parent` as it is now.
  FlowRegistry(std::string class_name, const FlowRegistry& parent);

  // The class that owns this registry (named in the overwrite warning).
  const std::string& class_name() const { return class_name_; }

  // Registers `handler` under `mode` (a text; any other value by its text
  // form). `required_components`: null or a list whose items are component
  // names or lists of them. A bad item raises ComponentConfigError and
  // changes nothing; an existing key is replaced in place, after a warning
  // on the module logger. An empty handler raises ComponentConfigError
  // (parameter "handler") and changes nothing; a handler whose awaitable is
  // empty fails at dispatch, inside its guard (MediaOperationFailedError for
  // the "hybrid video caption" task).
  void register_flow(const vexo::Value& mode, FlowHandler handler,
                     const vexo::Value& required_components = {});

  // The entry of `mode`, or null.
  const FlowEntry* find(std::string_view mode) const;
  // The entry of `mode`; vexo_core::KeyError when there is none.
  const FlowEntry& at(std::string_view mode) const;
  // The keys in registration order.
  std::vector<std::string> modes() const;

 private:
  std::string class_name_;
  std::vector<std::pair<std::string, FlowEntry>> entries_;
};

namespace detail {
// The built-in flows, in their order: the direct flow, then the
// comprehensive flow.
void register_builtin_flows(FlowRegistry& registry);
}  // namespace detail

}  // namespace hybrid_video_to_caption

// Constructor arguments of HybridVideoToCaption.
struct HybridVideoToCaptionOptions {
  std::shared_ptr<BaseVideoToCaption> video_captioner{};
  std::shared_ptr<BaseImageToCaption> image_captioner{};
  std::shared_ptr<media_toolkit::BaseSegmenter> segmenter{};
  std::shared_ptr<BaseAudioToText> transcriber{};
  std::shared_ptr<media_toolkit::BaseKeyframeExtractor> keyframe_extractor{};
  // A registered mode key, compared exactly.
  std::string pipeline_mode{hybrid_video_to_caption::PipelineMode::DIRECT_LM_CAPTION.value()};
  // Null, or a mapping of GstAudioExtractionConfig options; kept as given.
  vexo::Value audio_extractor_config{};
  // Passed to BaseVideoToCaption.
  VideoTransform transform = std::nullopt;
  std::optional<std::vector<Postprocessor>> postprocessors = std::nullopt;
  // Further base keywords; others than "denormalize_time" are warned about
  // and dropped. The flows answer seconds, so "denormalize_time" defaults to
  // false here: pass true only for flows that answer minute-and-seconds times.
  vexo::Kwargs kwargs{};
};

class HybridVideoToCaption : public BaseVideoToCaption {
 public:
  using Options = HybridVideoToCaptionOptions;
  using FlowRegistry = hybrid_video_to_caption::FlowRegistry;
  using FlowContext = hybrid_video_to_caption::FlowContext;
  using FlowHandler = hybrid_video_to_caption::FlowHandler;

  // Runs the base constructor, stores the components, the mode and the
  // options, checks the options, then the mode and its components.
  explicit HybridVideoToCaption(Options options = {});

  // video_captioner, image_captioner, segmenter, transcriber,
  // keyframe_extractor (handles of those exact pointer types, or null),
  // pipeline_mode (text; any other value by its text form),
  // audio_extractor_config, transform, postprocessors (a list of
  // Postprocessor handles, or null), **kwargs.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<HybridVideoToCaption> from_kwargs(const vexo::Kwargs& kwargs);

  // A captioner of the preset `preset_name` (a HybridPreset member or its
  // text; null: e2e_lm_only). The option mappings "video_captioner_kwargs",
  // "image_captioner_kwargs", "segmenter_kwargs", "transcriber_kwargs" and
  // "keyframe_extractor_kwargs" are taken out of `kwargs` for the preset
  // (preset.h); every other keyword is a constructor keyword (components as
  // handles) and replaces the preset's of the same name. Nothing is caught.
  static std::shared_ptr<HybridVideoToCaption> from_preset(
      const vexo::Value& preset_name = hybrid_video_to_caption::HybridPreset::E2E_LM_ONLY,
      const vexo::Kwargs& kwargs = {});

  // The class's registry, holding the built-in flows from its first use.
  static FlowRegistry& flow_registry();
  // Registers a flow on this class's registry (see FlowRegistry::register_flow).
  static void register_flow(const vexo::Value& mode, FlowHandler handler,
                            const vexo::Value& required_components = {});

  std::shared_ptr<BaseVideoToCaption> video_captioner;
  std::shared_ptr<BaseImageToCaption> image_captioner;
  std::shared_ptr<media_toolkit::BaseSegmenter> segmenter;
  std::shared_ptr<BaseAudioToText> transcriber;
  std::shared_ptr<media_toolkit::BaseKeyframeExtractor> keyframe_extractor;
  // Looked up in the registry at every conversion.
  std::string pipeline_mode;
  // As given to the constructor.
  vexo::Value audio_extractor_config;

  // Raises the ComponentConfigError for options that GstAudioExtractionConfig
  // refuses or an unsupported output_format.
  void _validate_audio_extractor_config() const;
  // Raises the ComponentConfigError for an unregistered mode or the first
  // unmet requirement of the mode.
  void _validate_mode_and_components() const;

  // The cached audio extractor; null (with a warning naming the error's
  // class) when it cannot be built for want of its backend; nothing is
  // stored then, so a direct call tries again.
  hybrid_video_to_caption::MediaToolkitPtr _get_audio_extractor();
  // The cached video clipper; build errors propagate and nothing is stored.
  hybrid_video_to_caption::MediaToolkitPtr _get_video_clipper();
  // The cached still-frame sampler, built at `target_fps` by the first
  // successful call (later rates are ignored); errors propagate.
  hybrid_video_to_caption::MediaToolkitPtr _get_frame_sampler(double target_fps = 1);
  // The captioner's flow context, built by the first call and reused: its
  // components are the captioner's at that moment, its processors this
  // captioner's cache itself.
  FlowContext& _get_flow_context();

  // Utility key -> processor (a null entry: a stored "none").
  std::shared_ptr<hybrid_video_to_caption::ProcessorCache> _internal_processors;
  std::unique_ptr<FlowContext> _flow_context;

 protected:
  // For subclasses: `class_name` names the logger, `registry` is the class's own.
  HybridVideoToCaption(std::string_view class_name, FlowRegistry& registry, Options options);

  // Dispatch: the handler of `pipeline_mode` (KeyError when it is not
  // registered), awaited with the flow context, the video, the options and
  // "video_duration" then `options`, under the "hybrid video caption" /
  // "caption flow" guard.
  asio::awaitable<VideoCaptionMetadataPtr> _get_captions(
      vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
      std::optional<double> video_duration, vexo::Kwargs options) override;

 private:
  // Whether the component field `name` is set.
  bool has_component(std::string_view name) const;

  FlowRegistry* registry_;
};

}  // namespace vexo_multimodal::modality_converter
