/*
 * Keeps a table of pipeline modes, each with a flow function and the components it needs, and
 * builds HybridVideoToCaption on it. The default constructor uses one process-wide registry whose
 * two built-in flows are added on first use; register_flow() writes to that same registry, so a
 * new mode must be registered before constructing a captioner that names it. Construction checks
 * the audio extraction options and then that the mode exists and its required components were
 * passed. On each caption request the mode's handler is looked up again and run with a flow
 * context that is built once per instance. The context lends flows the audio extractor, video
 * clipper and frame sampler, each built on demand and cached per instance.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "vexo_multimodal/utils/text_utils.h"

#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"
#ifdef VEXO_MM_HAVE_GST_PROCESSORS
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#endif

namespace vexo_multimodal::modality_converter {

namespace hybrid_video_to_caption {
namespace {

using exceptions::ComponentConfigError;

// Raises ComponentConfigError with the configure-stage diagnostic context; a cause is chained only
// when one is given.
[[noreturn]] void raise_config_error(std::string_view component, std::string parameter,
                                     std::string next_step,
                                     std::exception_ptr cause = nullptr) {
  ComponentConfigError error({.component = std::string(component),
                              .parameter = std::move(parameter),
                              .next_step = std::move(next_step),
                              .debug_info = CONFIG_DEBUG_INFO()});
  if (cause) error.set_cause(cause);
  throw error;
}

// A mode key: a text as it stands, any other value by its text form.
std::string mode_key(const vexo::Value& mode) {
  // A non-text mode is keyed by its text form, so it shares a key with the text of that form and
  // registering both overwrites the first.
  return mode.is_string() ? mode.as_string() : vexo::str(mode);
}

std::vector<std::string> sorted_components() {
  // Every valid component name, in the set's own order, for the hint of an unknown-name error.
  return {ALL_COMPONENTS.begin(), ALL_COMPONENTS.end()};
}

// The checked form of one requirement item.
RequiredComponent checked_item(const vexo::Value& item) {
  // Raises, never returns; the hint lists every valid component name joined with "or".
  const auto unknown = [](const vexo::Value& name) {
    raise_config_error(REGISTRY_NAME, "required_components",
                       "Unknown component " + vexo::str(name) + "; use " +
                           utils::join_with_or(sorted_components()) + ".");
  };
  // A text item is one required component; a list item is a group where any one member is enough.
  if (item.is_string()) {
    if (!is_component_name(item.as_string())) unknown(item);
    return item.as_string();
  }
  // Neither text nor list, e.g. a number: rejected with the same wording as a non-list requirement
  // value.
  if (!item.is_list()) {
    raise_config_error(REGISTRY_NAME, "required_components",
                       "Use component names, or tuples of component names where any one of "
                       "them is enough.");
  }
  std::vector<std::string> group;
  // Each member must be a known name; a non-text member is reported by its text form. An empty
  // list yields an empty group, which construction later rejects.
  for (const vexo::Value& name : item.as_list()) {
    if (!name.is_string() || !is_component_name(name.as_string())) unknown(name);
    group.push_back(name.as_string());
  }
  return group;
}

std::shared_ptr<vexo_core::Logger> module_logger() {
  // Function-local static: the logger is fetched once, on first use, and shared by every registry.
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger(std::string(CORE_MODULE));
  return logger;
}

}  // namespace

const vexo::Map& CONFIG_DEBUG_INFO() {
  // Shared diagnostic context of every configuration error raised in this file.
  static const vexo::Map info{{"stage", "configure"}, {"modality", "video"}};
  return info;
}

FlowRegistry::FlowRegistry(std::string class_name) : class_name_(std::move(class_name)) {}

// Copies the parent's entries as they stand now; later registrations in the parent are not seen by
// this registry.
FlowRegistry::FlowRegistry(std::string class_name, const FlowRegistry& parent)
    : class_name_(std::move(class_name)), entries_(parent.entries_) {}

void FlowRegistry::register_flow(const vexo::Value& mode, FlowHandler handler,
                                 const vexo::Value& required_components) {
  // An empty handler is refused at registration; run_flow still guards at dispatch.
  if (!handler) raise_config_error(REGISTRY_NAME, "handler", "Pass a flow function for this mode.");
  std::string key = mode_key(mode);
  // Held by shared pointer, so copies of an entry share one requirement list.
  auto items = std::make_shared<std::vector<RequiredComponent>>();
  // Null means the mode needs no component.
  if (!required_components.is_null()) {
    // A lone name such as "transcriber" is refused; it must be wrapped in a list.
    if (!required_components.is_list()) {
      // A lone name or any other single value stands where a list belongs.
      raise_config_error(REGISTRY_NAME, "required_components",
                         "Use component names, or tuples of component names where any one of "
                         "them is enough.");
    }
    for (const vexo::Value& item : required_components.as_list())
      items->push_back(checked_item(item));
  }
  FlowEntry entry{.handler = std::move(handler), .required_components = std::move(items)};
  // Linear search; entries stay in registration order, which modes() and the unknown-mode hint
  // show.
  const auto existing = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const auto& e) { return e.first == key; });
  // A repeated mode replaces the entry in place, keeping its first position, and logs a warning.
  if (existing != entries_.end()) {
    module_logger()->warning("%s", "register_flow: mode " + vexo::pytext::repr_str(key) +
                                       " already exists in " + class_name_ +
                                       " and will be overwritten.");
    existing->second = std::move(entry);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(entry));
}

// Null when the mode is absent; at() is the throwing form.
const FlowEntry* FlowRegistry::find(std::string_view mode) const {
  for (const auto& [key, entry] : entries_)
    if (key == mode) return &entry;
  return nullptr;
}

const FlowEntry& FlowRegistry::at(std::string_view mode) const {
  if (const FlowEntry* entry = find(mode)) return *entry;
  // The key is quoted in the KeyError, as a mapping lookup would report it.
  throw vexo_core::KeyError(vexo::pytext::repr_str(mode));
}

std::vector<std::string> FlowRegistry::modes() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

namespace detail {

// Each built-in mode needs one group: direct_lm_caption any of the video or image captioner,
// e2e_comprehensive any of those or the transcriber.
void register_builtin_flows(FlowRegistry& registry) {
  registry.register_flow(
      vexo::Value(std::string(PipelineMode::DIRECT_LM_CAPTION.value())), flow_direct_lm_caption,
      vexo::List{vexo::List{std::string(COMPONENT_VIDEO_CAPTIONER),
                            std::string(COMPONENT_IMAGE_CAPTIONER)}});
  registry.register_flow(
      vexo::Value(std::string(PipelineMode::E2E_COMPREHENSIVE.value())), flow_e2e_comprehensive,
      vexo::List{vexo::List{std::string(COMPONENT_VIDEO_CAPTIONER),
                            std::string(COMPONENT_IMAGE_CAPTIONER),
                            std::string(COMPONENT_TRANSCRIBER)}});
}

}  // namespace detail

}  // namespace hybrid_video_to_caption

namespace {

using exceptions::ComponentConfigError;
using hybrid_video_to_caption::COMPONENT_NAME;
using hybrid_video_to_caption::CONFIG_DEBUG_INFO;

constexpr std::string_view kClassName = "HybridVideoToCaption";

// Runs one flow. A handler emptied after registration, or one that hands
// back an empty awaitable, fails here, inside the dispatch guard, like a flow
// that fails unexpectedly.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> run_flow(
    hybrid_video_to_caption::FlowHandler handler, hybrid_video_to_caption::FlowContext& ctx,
    vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
    vexo::Kwargs kwargs) {
  if (!handler) throw vexo_core::TypeError("the flow registered for this mode has no handler");
  // Ownership of the attachment and kwargs passes to the handler; caption_data is passed as a copy
  // of this frame's value.
  auto pending = handler(ctx, std::move(video_attachment), caption_data, std::move(kwargs));
  if (!pending.valid()) throw vexo_core::TypeError("the flow registered for this mode returned no awaitable");
  // Awaited inside this coroutine, so any failure of the flow reaches the dispatch guard in
  // _get_captions.
  co_return co_await std::move(pending);
}

[[noreturn]] void raise_construction_error(std::string parameter, std::string next_step,
                                           std::exception_ptr cause = nullptr) {
  // Same shape as raise_config_error but names the captioner component rather than the registry.
  ComponentConfigError error({.component = std::string(COMPONENT_NAME),
                              .parameter = std::move(parameter),
                              .next_step = std::move(next_step),
                              .debug_info = CONFIG_DEBUG_INFO()});
  if (cause) error.set_cause(cause);
  throw error;
}

std::optional<std::vector<Postprocessor>> postprocessors_from(const vexo::Value& value) {
  // Null keeps the base class's own default postprocessors.
  if (value.is_null()) return std::nullopt;
  // The message names the type of the whole value, also when only one item was refused.
  const auto fail = [&] {
    throw vexo_core::TypeError(std::string(kClassName) +
                               ".__init__() argument 'postprocessors' must be a list of "
                               "Postprocessor or None, not " +
                               value.type_name());
  };
  if (!value.is_list()) fail();
  std::vector<Postprocessor> out;
  for (const vexo::Value& item : value.as_list()) {
    std::optional<Postprocessor> p = Postprocessor::from_value(item);
    if (!p) fail();
    out.push_back(std::move(*p));
  }
  return out;
}

const vexo::OptionsTable<HybridVideoToCaptionOptions>& options_table() {
  using O = HybridVideoToCaptionOptions;
  // Built once; a non-text pipeline_mode is stored by its text form, as mode keys are.
  static const auto table =
      vexo::OptionsTable<O>(std::string(kClassName))
          .optional("video_captioner", &O::video_captioner)
          .optional("image_captioner", &O::image_captioner)
          .optional("segmenter", &O::segmenter)
          .optional("transcriber", &O::transcriber)
          .optional("keyframe_extractor", &O::keyframe_extractor)
          .custom({.name = "pipeline_mode",
                   .has_default = true,
                   .default_value = std::string(O{}.pipeline_mode)},
                  [](O& o, const vexo::Value& v) {
                    o.pipeline_mode = v.is_string() ? v.as_string() : vexo::str(v);
                  })
          .optional("audio_extractor_config", &O::audio_extractor_config)
          .custom({.name = "transform", .has_default = true},
                  [](O& o, const vexo::Value& v) { o.transform = transform_from_value(v); })
          .custom({.name = "postprocessors", .has_default = true},
                  [](O& o, const vexo::Value& v) { o.postprocessors = postprocessors_from(v); })
          .var_keyword("kwargs", &O::kwargs);
  return table;
}

hybrid_video_to_caption::MediaToolkitPtr build_audio_extractor(const vexo::Value& config) {
#ifdef VEXO_MM_HAVE_GST_PROCESSORS
  // The GStreamer-less branch throws; _get_audio_extractor catches that as a runtime error and
  // goes on without extraction.
  return media_toolkit::GstAudioExtractionProcessor::create(config);
#else
  (void)config;
  throw media_toolkit::gst_unavailable_error("video");
#endif
}

}  // namespace

// --- construction ---------------------------------------------------------------

HybridVideoToCaption::HybridVideoToCaption(Options options)
    : HybridVideoToCaption(kClassName, flow_registry(), std::move(options)) {}

namespace {
// The flows answer times in seconds (a video captioner's answer has been
// through its own post-processors already), so reading them again as
// minute-and-seconds numbers would multiply them: the built-in denormaliser
// runs only when the caller asks for it.
vexo::Kwargs without_default_denormalising(vexo::Kwargs kwargs) {
  // An explicit denormalize_time, true or false, is kept as given.
  if (!kwargs.contains("denormalize_time")) kwargs.set("denormalize_time", false);
  return kwargs;
}
}  // namespace

// The registry is held by pointer and must outlive the instance; the default one is a
// function-local static.
HybridVideoToCaption::HybridVideoToCaption(std::string_view class_name, FlowRegistry& registry,
                                           Options options)
    : BaseVideoToCaption(class_name, std::move(options.transform),
                         std::move(options.postprocessors),
                         without_default_denormalising(std::move(options.kwargs))),
      video_captioner(std::move(options.video_captioner)),
      image_captioner(std::move(options.image_captioner)),
      segmenter(std::move(options.segmenter)),
      transcriber(std::move(options.transcriber)),
      keyframe_extractor(std::move(options.keyframe_extractor)),
      pipeline_mode(std::move(options.pipeline_mode)),
      audio_extractor_config(std::move(options.audio_extractor_config)),
      registry_(&registry) {
  // Audio options are checked first, so a bad config is reported before a bad mode or a missing
  // component.
  _validate_audio_extractor_config();
  // One cache per instance, later shared with the flow context.
  _internal_processors = std::make_shared<hybrid_video_to_caption::ProcessorCache>();
  // The flow context is built on first dispatch, not here.
  _flow_context = nullptr;
  _validate_mode_and_components();
}

const vexo::KwargsSpec& HybridVideoToCaption::init_spec() { return options_table().spec(); }

std::shared_ptr<HybridVideoToCaption> HybridVideoToCaption::from_kwargs(const vexo::Kwargs& kwargs) {
  // Options are parsed and checked by the table before the constructor runs its own checks.
  return std::make_shared<HybridVideoToCaption>(options_table().from_kwargs(kwargs));
}

HybridVideoToCaption::FlowRegistry& HybridVideoToCaption::flow_registry() {
  // call_once adds the built-in flows exactly once, on first call, even across threads.
  // register_flow() goes through here too, so redefining a built-in mode always logs the overwrite
  // warning.
  static FlowRegistry registry{std::string(kClassName)};
  static std::once_flag builtins;
  std::call_once(builtins, [] { hybrid_video_to_caption::detail::register_builtin_flows(registry); });
  return registry;
}

void HybridVideoToCaption::register_flow(const vexo::Value& mode, FlowHandler handler,
                                         const vexo::Value& required_components) {
  flow_registry().register_flow(mode, std::move(handler), required_components);
}

void HybridVideoToCaption::_validate_audio_extractor_config() const {
  // Null means default extraction options; nothing to check.
  if (audio_extractor_config.is_null()) return;
  std::optional<std::string> output_format;
  try {
    // A ValidationError from the options becomes a configuration error with the validation error
    // as cause.
    output_format =
        media_toolkit::GstAudioExtractionConfig::model_validate(audio_extractor_config).output_format;
  } catch (const vexo::records::ValidationError&) {
    raise_construction_error("audio_extractor_config",
                             "Pass a dict of audio extraction options with valid values.",
                             std::current_exception());
  }
  // No output format given: the extractor's own default applies.
  if (!output_format) return;
  try {
    (void)media_toolkit::GstAudioExtractionProcessor::_normalize_output_format(*output_format);
  } catch (const vexo_core::ValueError&) {
    // The hint lists every supported format joined with "or".
    const auto& formats = media_toolkit::GstAudioExtractionProcessor::SUPPORTED_AUDIO_OUTPUT_FORMATS();
    raise_construction_error(
        "audio_extractor_config",
        "Use output_format " +
            utils::join_with_or(std::vector<std::string>(formats.begin(), formats.end())) + ".",
        std::current_exception());
  }
}

bool HybridVideoToCaption::has_component(std::string_view name) const {
  using namespace hybrid_video_to_caption;
  // Known names map to their member; any other name counts as absent.
  if (name == COMPONENT_VIDEO_CAPTIONER) return video_captioner != nullptr;
  if (name == COMPONENT_IMAGE_CAPTIONER) return image_captioner != nullptr;
  if (name == COMPONENT_SEGMENTER) return segmenter != nullptr;
  if (name == COMPONENT_TRANSCRIBER) return transcriber != nullptr;
  if (name == COMPONENT_KEYFRAME_EXTRACTOR) return keyframe_extractor != nullptr;
  return false;
}

void HybridVideoToCaption::_validate_mode_and_components() const {
  // The mode is checked against the registry as it stands now; a mode registered later is not
  // retried.
  const hybrid_video_to_caption::FlowEntry* entry = registry_->find(pipeline_mode);
  if (!entry) {
    // With only the built-in flows, the hint reads: direct_lm_caption, e2e_comprehensive or a mode
    // registered with register_flow().
    std::vector<std::string> choices = registry_->modes();
    choices.emplace_back("a mode registered with register_flow()");
    raise_construction_error("pipeline_mode", "Use " + utils::join_with_or(choices) + ".");
  }
  for (const hybrid_video_to_caption::RequiredComponent& item : *entry->required_components) {
    // A single name: that component itself must have been passed.
    if (const auto* name = std::get_if<std::string>(&item)) {
      if (!has_component(*name))
        raise_construction_error(*name, "Pass it when pipeline_mode is " + pipeline_mode + ".");
      continue;
    }
    // Otherwise the item is a group; the parameter named is the group joined with "or".
    const auto& group = std::get<std::vector<std::string>>(item);
    if (std::none_of(group.begin(), group.end(), [&](const auto& n) { return has_component(n); })) {
      // An empty group names nothing, and the error needs a parameter to name.
      raise_construction_error(group.empty() ? "component" : utils::join_with_or(group),
                               "Pass at least one when pipeline_mode is " + pipeline_mode + ".");
    }
  }
}

// --- utility processors ---------------------------------------------------------

hybrid_video_to_caption::MediaToolkitPtr HybridVideoToCaption::_get_audio_extractor() {
  const std::string key(hybrid_video_to_caption::UTILITY_AUDIO_EXTRACTOR);
  // Only a built extractor is cached: after a failure each call retries the build and logs the
  // warning again.
  if (auto it = _internal_processors->find(key); it != _internal_processors->end()) return it->second;
  std::string failure;
  try {
    hybrid_video_to_caption::MediaToolkitPtr extractor = build_audio_extractor(audio_extractor_config);
    (*_internal_processors)[key] = extractor;
    return extractor;
  } catch (const vexo_core::ImportError&) {
    // The error is recorded by class name only, and the extractor is reported absent rather than
    // failing the caption.
    failure = vexo::exception_type_name(std::current_exception());
  } catch (const vexo_core::RuntimeError&) {
    // MediaBackendUnavailableError is one: the flows go on without extraction.
    failure = vexo::exception_type_name(std::current_exception());
  }
  _logger->warning("%s", "Could not load GstAudioExtractionProcessor (" + failure +
                             "). This usually means GStreamer or its development files are "
                             "missing from this build (build with " +
                             std::string(media_toolkit::GST_BUILD_OPTION) +
                             "). On Ubuntu/Debian, try: 'sudo apt-get install " +
                             std::string(media_toolkit::GST_DEBIAN_PACKAGES) + "'");
  // Null tells the flow to go on without audio extraction.
  return nullptr;
}

hybrid_video_to_caption::MediaToolkitPtr HybridVideoToCaption::_get_video_clipper() {
  const std::string key(hybrid_video_to_caption::UTILITY_VIDEO_CLIPPER);
  if (auto it = _internal_processors->find(key); it != _internal_processors->end()) return it->second;
#ifdef VEXO_MM_HAVE_GST_PROCESSORS
  // Unlike the audio extractor, a missing backend is not caught here, so it fails the flow that
  // asked for a clipper.
  hybrid_video_to_caption::MediaToolkitPtr clipper = media_toolkit::GstVideoClipProcessor::make();
  (*_internal_processors)[key] = clipper;
  return clipper;
#else
  throw media_toolkit::gst_unavailable_error("video");
#endif
}

hybrid_video_to_caption::MediaToolkitPtr HybridVideoToCaption::_get_frame_sampler(double target_fps) {
  const std::string key(hybrid_video_to_caption::UTILITY_FRAME_SAMPLER);
  // Cached under one key, so the target_fps of the first call sticks for this instance.
  if (auto it = _internal_processors->find(key); it != _internal_processors->end()) return it->second;
  // Raises MediaBackendUnavailableError in builds without GStreamer.
  hybrid_video_to_caption::MediaToolkitPtr sampler = media_toolkit::build_still_frame_sampler(target_fps);
  (*_internal_processors)[key] = sampler;
  return sampler;
}

HybridVideoToCaption::FlowContext& HybridVideoToCaption::_get_flow_context() {
  // Built once from the components as they stand at the first dispatch, then reused for every
  // later request.
  if (_flow_context) return *_flow_context;
  using namespace hybrid_video_to_caption;
  _flow_context = std::make_unique<FlowContext>(FlowContext{
      .video_captioner = video_captioner,
      .image_captioner = image_captioner,
      .segmenter = segmenter,
      .transcriber = transcriber,
      .keyframe_extractor = keyframe_extractor,
      .processors = _internal_processors,
      .processor_factories = {{std::string(UTILITY_AUDIO_EXTRACTOR), [this] { return _get_audio_extractor(); }},
                              {std::string(UTILITY_VIDEO_CLIPPER), [this] { return _get_video_clipper(); }},
                              {std::string(UTILITY_FRAME_SAMPLER), [this] { return _get_frame_sampler(); }}},
      .logger = _logger});
  return *_flow_context;
}

// --- dispatch -------------------------------------------------------------------

asio::awaitable<VideoCaptionMetadataPtr> HybridVideoToCaption::_get_captions(
    vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
    std::optional<double> video_duration, vexo::Kwargs options) {
  // Looked up on every request, so a flow re-registered after construction is the one that runs;
  // KeyError if the mode is absent.
  const FlowHandler handler = registry_->at(pipeline_mode).handler;
  _logger->debug("%s", std::string(kClassName) + " dispatching to flow: " +
                           vexo::pytext::repr_str(pipeline_mode));
  FlowContext& ctx = _get_flow_context();
  vexo::Kwargs kwargs;
  // Always set, null when the duration is unknown; an option of the same name set below replaces
  // it.
  kwargs.set("video_duration", video_duration ? vexo::Value(*video_duration) : vexo::Value());
  for (auto& [name, value] : options) kwargs.set(name, std::move(value));
  // Failures other than the library's own are reworded by the guard with these labels.
  std::optional<vexo_core::VideoCaptionMetadata> result =
      co_await hybrid_video_to_caption::_wrap_unexpected_errors(
          "hybrid video caption", "caption flow", std::nullopt,
          run_flow(handler, ctx, std::move(video_attachment), caption_data, std::move(kwargs)));
  // A flow that answers nothing yields a null pointer, not an error.
  if (!result) co_return nullptr;
  co_return std::make_shared<vexo_core::VideoCaptionMetadata>(std::move(*result));
}

}  // namespace vexo_multimodal::modality_converter
