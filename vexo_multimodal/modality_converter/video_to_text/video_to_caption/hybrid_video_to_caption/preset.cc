/*
 * Turns a preset name and per-component option maps into the keyword configuration that
 * HybridVideoToCaption::from_kwargs builds from. from_preset splits the five option-map keywords
 * from everything else and defaults a null name to E2E_LM_ONLY. It then calls
 * get_preset_hybrid_video_to_caption and overlays the remaining keywords on the result. The
 * LM-only preset builds a video captioner in DIRECT_LM_CAPTION mode. The audio-driven presets
 * build a transcriber through the modality converter builder, in E2E_COMPREHENSIVE mode with both
 * captioners null, and the domain variant also gives that transcriber a prompt. Model ID defaults
 * come from environment variables read into a static on first use.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"
#include "vexo_multimodal/builder/modality_converter_builder.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/utils/text_utils.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset {

// User template that the domain audio-driven preset sets on a prompt-aware transcriber; its one
// placeholder is {clean_filename}.
const std::string_view ORVANE_TRANSCRIBER_PROMPT_TEMPLATE =
    "Context: The following audio is from the file '{clean_filename}'. The recording contains "
    "domain-specific terminology related to Orvane's product line and the Veltra 300 packaging "
    "machine. Please transcribe 'Orvane', 'Veltra 300' and any machine parts mentioned "
    "accurately.keywords: feed roller FR-12, main drive belt DB-40, sealing jaw SJ-7, cutter blade "
    "CB-3, start button S1, stop button S2, emergency stop switch ES-1, reset button R1, mode "
    "selector switch MS-2, jog button J1, heater switch H-1, conveyor motor CM-5, film sensor "
    "FS-8, pressure gauge PG-2, safety door switch SD-4, control panel CP-10";

// Base debug info for every configuration error raised here; with_error_type copies it rather than
// changing the shared map.
const vexo::Map& CONFIG_DEBUG_INFO() {
  static const vexo::Map info{{"stage", "configure"}, {"modality", "video"}};
  return info;
}

namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaBackendUnavailableError;

// Created on first use and shared by every later call.
std::shared_ptr<vexo_core::Logger> logger() {
  static const auto log = vexo_core::LoggerManager().get_logger(
      "vexo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption."
      "preset");
  return log;
}

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// The members read the environment when the struct is built, so the values reflect the environment
// at first use or at the last reload_environment_for_testing.
struct EnvironmentDefaults {
  std::optional<std::string> video_captioning_model_id = read_env("DEFAULT_VIDEO_CAPTIONING_MODEL_ID");
  std::optional<std::string> transcriber_model_id = read_env("DEFAULT_TRANSCRIBER_MODEL_ID");
};

EnvironmentDefaults& environment_defaults() {
  static EnvironmentDefaults defaults;
  return defaults;
}

vexo::Map with_error_type(const std::exception_ptr& error) {
  vexo::Map info = CONFIG_DEBUG_INFO();
  info.set("error_type", vexo::exception_type_name(error));
  return info;
}

// The component is always PRESET_FACTORY_NAME, and the debug info falls back to the base map when
// none is given.
ComponentConfigError config_error(std::string parameter, std::string next_step,
                                  std::optional<vexo::Map> debug_info = std::nullopt) {
  return ComponentConfigError({.component = std::string(PRESET_FACTORY_NAME),
                               .parameter = std::move(parameter),
                               .next_step = std::move(next_step),
                               .debug_info = debug_info.value_or(CONFIG_DEBUG_INFO())});
}

// Runs `block`; library errors and cancellation pass, anything else becomes
// the configuration error of `parameter`.
template <class F>
auto preset_config_errors(const std::string& parameter, const std::string& next_step, F&& block) {
  try {
    return block();
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    const std::exception_ptr failure = std::current_exception();
    // Cancellation is rethrown unchanged, so stopping a preset build stays a cancellation and is
    // not reported as a bad parameter.
    if (vexo::is_cancellation(failure)) throw;
    // The configuration error carries the original failure as its cause and names its exception
    // type in the debug info.
    vexo::raise_from(config_error(parameter, next_step, with_error_type(failure)), failure);
  }
}

// Always reports against transcriber_kwargs; only the next step differs by the kind of failure.
[[noreturn]] void raise_options_error(const std::exception_ptr& failure, std::string next_step) {
  vexo::raise_from(config_error("transcriber_kwargs", std::move(next_step), with_error_type(failure)),
                   failure);
}

// Runs `block`; library errors pass; type, value and import errors are
// translated; anything else (network, operating system) passes.
template <class F>
auto transcriber_build_errors(const std::string& provider, F&& block) {
  try {
    return block();
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo_core::TypeError&) {
    // A type error means an option the transcriber rejects; a value error, below, means a bad
    // model ID or option value.
    raise_options_error(std::current_exception(),
                        "Pass only options the selected transcriber accepts, then try again.");
  } catch (const vexo_core::ValueError&) {
    raise_options_error(std::current_exception(),
                        "Check the transcriber model ID and option values, then try again.");
  } catch (const vexo_core::ImportError&) {
    const std::exception_ptr failure = std::current_exception();
    // The backend is named from the provider, so provider "google" gives "google transcriber".
    vexo::raise_from(
        MediaBackendUnavailableError(
            {.backend = provider + " transcriber",
             .next_step = builder::detail::TRANSCRIBER_UNAVAILABLE_NEXT_STEP(),
             .debug_info = with_error_type(failure)}),
        failure);
  }
}

void log_ignored_kwargs(const vexo::Value& preset_name,
                        std::initializer_list<std::pair<const char*, const vexo::Kwargs*>> ignored) {
  for (const auto& [name, kwargs] : ignored) {
    // Warns once for each non-empty mapping; an absent mapping arrives here empty and stays
    // silent.
    if (!kwargs->empty()) logger()->warning("Preset %r ignores `%s`.", preset_name, name);
  }
}

std::optional<vexo::Kwargs> mapping_or_none(const vexo::Value& v, const char* name) {
  // Null gives nullopt, a map is copied, and any other value raises a TypeError whose message
  // names the argument and the value's type.
  if (v.is_null()) return std::nullopt;
  if (const vexo::Map* m = v.if_map()) return *m;
  throw vexo_core::TypeError(std::string("argument '") + name + "' must be a dict, not '" +
                             v.type_name() + "'");
}

vexo::Kwargs build_lm_only_preset(vexo::Kwargs video_captioner_kwargs) {
  // The environment default fills in only when the key is absent; an explicit null
  // lm_invoker_kwargs is kept and later becomes nullopt. With the variable unset, model_id is
  // null.
  if (!video_captioner_kwargs.contains("lm_invoker_kwargs")) {
    const auto& model_id = environment_defaults().video_captioning_model_id;
    video_captioner_kwargs.set("lm_invoker_kwargs",
                               vexo::Map{{"model_id", model_id ? vexo::Value(*model_id) : vexo::Value()}});
  }
  // from_preset(preset_name="default", **video_captioner_kwargs)
  const vexo::Kwargs call = vexo::merge_keywords("LMBasedVideoToCaption.from_preset",
                                                 {{"preset_name", "default"}}, video_captioner_kwargs);
  vexo::Kwargs rest;
  // Everything except the name and the two option maps is passed on as extra keywords to the video
  // captioner's from_preset.
  for (const auto& [key, value] : call) {
    if (key != "preset_name" && key != "lm_invoker_kwargs" && key != "prompt_builder_kwargs") {
      rest.set(key, value);
    }
  }
  std::shared_ptr<BaseVideoToCaption> captioner = LMBasedVideoToCaption::from_preset(
      std::string("default"), mapping_or_none(call.get("lm_invoker_kwargs", {}), "lm_invoker_kwargs"),
      mapping_or_none(call.get("prompt_builder_kwargs", {}), "prompt_builder_kwargs"), rest);
  return vexo::Kwargs{{"video_captioner", vexo::Value::object(std::move(captioner))},
                      {"pipeline_mode", PipelineMode::DIRECT_LM_CAPTION}};
}

vexo::Kwargs build_audio_driven_preset(const vexo::Kwargs& transcriber_kwargs) {
  vexo::Value raw_model_id;
  // Precedence: a truthy model_id given by the caller, then a non-empty environment default, else
  // a configuration error naming transcriber_kwargs.model_id.
  if (const vexo::Value* given = transcriber_kwargs.find("model_id"); given && vexo::truthy(*given)) {
    raw_model_id = *given;
  } else if (const auto& fallback = environment_defaults().transcriber_model_id;
             fallback && !fallback->empty()) {
    raw_model_id = *fallback;
  } else {
    throw config_error("transcriber_kwargs.model_id",
                       "Pass transcriber_kwargs={\"model_id\": ...} or set DEFAULT_TRANSCRIBER_MODEL_ID.");
  }
  vexo::Kwargs options;
  // model_id is kept out of the builder options because it travels in the arguments below.
  for (const auto& [key, value] : transcriber_kwargs) {
    if (key != "model_id") options.set(key, value);
  }

  // The model ID is coerced before the approach is chosen from it, and both steps report failures
  // against transcriber_kwargs.model_id.
  const vexo_inference::ModelId model_id =
      preset_config_errors("transcriber_kwargs.model_id",
                           "Use the provider/model format, such as google/gemini-2.5-flash.",
                           [&] { return builder::_coerce_model_id(raw_model_id); });
  const constants::ModalityConverterApproach approach = preset_config_errors(
      "transcriber_kwargs.model_id", "Use a model ID from a supported transcription provider.",
      [&] { return builder::determine_transcript_approach(model_id); });

  const std::string provider = model_id.provider;
  std::shared_ptr<BaseAudioToText> transcriber = transcriber_build_errors(provider, [&] {
    const vexo::Kwargs arguments{{"source_modality", constants::Modality::AUDIO},
                                 {"target_modality", constants::Modality::TEXT},
                                 {"task_type", constants::ModalityConverterTask::TRANSCRIPT},
                                 {"approach_type", approach},
                                 {"model_id", raw_model_id}};
    auto converter = builder::build_modality_converter(arguments, options);
    // If the built converter is not a BaseAudioToText, the cast gives null and the transcriber
    // entry becomes a null value.
    return std::dynamic_pointer_cast<BaseAudioToText>(std::move(converter));
  });
  // Both captioners are set to null explicitly, so this preset runs only the transcriber-driven
  // comprehensive mode.
  return vexo::Kwargs{{"video_captioner", vexo::Value()},
                      {"image_captioner", vexo::Value()},
                      {"transcriber", transcriber ? vexo::Value::object(transcriber) : vexo::Value()},
                      {"pipeline_mode", PipelineMode::E2E_COMPREHENSIVE}};
}

}  // namespace

const std::optional<std::string>& DEFAULT_VIDEO_CAPTIONING_MODEL_ID() {
  return environment_defaults().video_captioning_model_id;
}

const std::optional<std::string>& DEFAULT_TRANSCRIBER_MODEL_ID() {
  return environment_defaults().transcriber_model_id;
}

namespace preset_detail {
// Re-reads both variables by replacing the static with a freshly built struct.
void reload_environment_for_testing() { environment_defaults() = EnvironmentDefaults{}; }
}  // namespace preset_detail

vexo::Kwargs get_preset_hybrid_video_to_caption(const vexo::Value& preset_name,
                                                const PresetOptions& options) {
  // An absent options map becomes an empty one, so the ignored-option warnings fire only for
  // mappings that hold something.
  const vexo::Kwargs video_captioner_kwargs = options.video_captioner_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs image_captioner_kwargs = options.image_captioner_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs segmenter_kwargs = options.segmenter_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs transcriber_kwargs = options.transcriber_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs keyframe_extractor_kwargs =
      options.keyframe_extractor_kwargs.value_or(vexo::Kwargs{});
  // A name that is not a string leaves name null, so no preset matches and the error below lists
  // the valid names.
  const std::string* name = preset_name.if_string();

  if (name && *name == HybridPreset::E2E_LM_ONLY) {
    log_ignored_kwargs(preset_name, {{"image_captioner_kwargs", &image_captioner_kwargs},
                                     {"segmenter_kwargs", &segmenter_kwargs},
                                     {"transcriber_kwargs", &transcriber_kwargs},
                                     {"keyframe_extractor_kwargs", &keyframe_extractor_kwargs}});
    return build_lm_only_preset(video_captioner_kwargs);
  }
  const bool orvane = name && *name == HybridPreset::ORVANE_E2E_AUDIO_DRIVEN;
  // The domain variant shares the audio-driven build and differs only in the transcriber prompt
  // set afterwards.
  if (orvane || (name && *name == HybridPreset::E2E_AUDIO_DRIVEN)) {
    log_ignored_kwargs(preset_name, {{"video_captioner_kwargs", &video_captioner_kwargs},
                                     {"image_captioner_kwargs", &image_captioner_kwargs},
                                     {"segmenter_kwargs", &segmenter_kwargs},
                                     {"keyframe_extractor_kwargs", &keyframe_extractor_kwargs}});
    vexo::Kwargs config = build_audio_driven_preset(transcriber_kwargs);
    if (orvane) {
      const auto transcriber = config.at("transcriber").object_as<BaseAudioToText>();
      // The prompt is set only when the transcriber is PromptContextAware; otherwise the
      // configuration is returned unchanged.
      if (auto* promptable = dynamic_cast<PromptContextAware*>(transcriber.get())) {
        promptable->set_prompt(std::make_shared<const vexo_inference::PromptBuilder>(
            vexo_inference::PromptBuilderOptions{
                .user_template = std::string(ORVANE_TRANSCRIBER_PROMPT_TEMPLATE)}));
      }
    }
    return config;
  }

  std::vector<std::string> names;
  for (const HybridPreset& member : HybridPreset::members()) names.emplace_back(member.value());
  // The next step lists every HybridPreset value, in declaration order.
  throw config_error("preset_name", "Use " + utils::join_with_or(names) + ".");
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset

namespace vexo_multimodal::modality_converter {

std::shared_ptr<HybridVideoToCaption> HybridVideoToCaption::from_preset(const vexo::Value& preset_name,
                                                                        const vexo::Kwargs& kwargs) {
  namespace preset = hybrid_video_to_caption::preset;
  // The keywords that hold per-component option maps; each one's index is its slot in mappings.
  static constexpr std::string_view OPTION_MAPPINGS[] = {
      "video_captioner_kwargs", "image_captioner_kwargs", "segmenter_kwargs", "transcriber_kwargs",
      "keyframe_extractor_kwargs"};
  std::optional<vexo::Kwargs> mappings[std::size(OPTION_MAPPINGS)];
  vexo::Kwargs rest;
  for (const auto& [key, value] : kwargs) {
    const auto* slot = std::find(std::begin(OPTION_MAPPINGS), std::end(OPTION_MAPPINGS), key);
    if (slot == std::end(OPTION_MAPPINGS)) {
      rest.set(key, value);
    } else if (!value.is_null()) {
      const vexo::Map* mapping = value.if_map();
      if (!mapping) {
        throw vexo_core::TypeError("from_preset() argument '" + key + "' must be a dict, not '" +
                                   value.type_name() + "'");
      }
      // The pointer difference turns the matched name into its slot index.
      mappings[slot - std::begin(OPTION_MAPPINGS)] = *mapping;
    }
  }
  // A null preset name selects E2E_LM_ONLY.
  const vexo::Value name =
      preset_name.is_null() ? vexo::Value(hybrid_video_to_caption::HybridPreset::E2E_LM_ONLY) : preset_name;
  vexo::Kwargs config = preset::get_preset_hybrid_video_to_caption(
      name, {.video_captioner_kwargs = mappings[0],
             .image_captioner_kwargs = mappings[1],
             .segmenter_kwargs = mappings[2],
             .transcriber_kwargs = mappings[3],
             .keyframe_extractor_kwargs = mappings[4]});
  // Keywords that are not option maps are overlaid on the preset configuration after it is built,
  // so a caller's pipeline_mode or component replaces the preset's.
  config.update(rest);
  return from_kwargs(config);
}

}  // namespace vexo_multimodal::modality_converter
