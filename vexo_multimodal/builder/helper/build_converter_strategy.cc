/*
 * Turns a builder's arguments into a constructed converter: determine_build_strategy picks LMRP,
 * PRESET or KWARGS, build_config_from_params turns a strategy into one of three records, and build
 * dispatches to that record's build, which calls the class's construct or from_preset. Refusals
 * are made by build_configuration_error; the LMRP record also runs its processor preparation
 * inside configuration_errors, whose failures are raised through
 * detail::raise_configuration_error. The model-identifier helpers turn text or a ModelId handle
 * into a record and map it to a transcription approach. Both transcript lookups run
 * determine_transcriber_approach first and then consult a legacy table. The only shared state is
 * the lazily created logger.
 */
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"

#include <memory>
#include <utility>

#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "support/pytext/pytext.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/builder/helper/resolve_transcript_approach.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/utils/preset_utils.h"
#include "vexo_multimodal/utils/redaction.h"
#include "vexo_multimodal/utils/safe_logger.h"

namespace vexo_multimodal::builder {

namespace {

using constants::ModelProvider;
using exceptions::ComponentConfigError;
using vexo_inference::ModelId;

// Created on the first call and shared by every build record afterwards; C++ makes the static's
// initialisation thread-safe.
const std::shared_ptr<utils::SafeLogger>& logger() {
  static const auto log = utils::get_safe_logger(detail::LOGGER_NAME);
  return log;
}

// Compares by string content only, so a value that is not a string never matches any strategy.
bool is_text(const vexo::Value& v, std::string_view text) {
  const std::string* s = v.if_string();
  return s && *s == text;
}

constexpr std::string_view LMRP_BUILD_NEXT_STEP =
    "Pass lmrp_config as a dict with a model_id and a prompt template, following the structure "
    "of build_lm_request_processor.";

// The keyword names of a mapping, as a list value for the build log.
vexo::Value keyword_names(const vexo::Kwargs& kwargs) {
  // Only the keys are collected, so no keyword value can reach the build log.
  vexo::List names;
  names.reserve(kwargs.size());
  for (const auto& [key, _] : kwargs) names.emplace_back(key);
  return vexo::Value(std::move(names));
}

// The model a request-processor configuration names, as provider/name: never
// its base URL, which may carry credentials.
vexo::Value model_summary(const vexo::Value* model_id) {
  // A missing or null model_id logs as an empty value, and one that is neither text nor a ModelId
  // handle logs only its type name. Otherwise it becomes provider + "/" + name, so
  // "openai/whisper-1" logs as itself and an id without a name logs as "openai/".
  if (!model_id || model_id->is_null()) return {};
  if (!model_id->is_string() && !model_id_from_value(*model_id)) return model_id->type_name();
  try {
    const ModelId id = _coerce_model_id(*model_id);
    return id.provider + "/" + id.name.value_or("");
  } catch (const vexo_core::ValueError&) {
    return *model_id;  // no "/": no provider, no URL
  }
}

std::string mapping_repr(const vexo::Kwargs& kwargs) {
  // The whole mapping goes through redact_sensitive_data before repr, so to_string shows the keys
  // but masks their secret values.
  return vexo::repr(utils::redact_sensitive_data(vexo::Value(kwargs)));
}

}  // namespace

// --- errors -----------------------------------------------------------------

vexo::Map _build_debug_info(std::string_view modality) {
  // Stage "configure" and source_kind "unknown" are fixed here; only the modality varies between
  // callers.
  return vexo::Map{{"operation", detail::BUILD_OPERATION},
                   {"stage", "configure"},
                   {"modality", modality},
                   {"source_kind", "unknown"}};
}

ComponentConfigError build_configuration_error(std::string_view parameter,
                                               std::string_view next_step,
                                               std::string_view modality,
                                               std::exception_ptr cause) {
  // The factory only returns the error, so a call site writes `throw
  // build_configuration_error(...)`, and a caller that has a cause chains it itself, as
  // raise_configuration_error does.
  vexo::Map debug_info = cause ? exceptions::exception_debug_info(cause, _build_debug_info(modality))
                               : _build_debug_info(modality);
  return ComponentConfigError({.component = std::string(detail::BUILDER_COMPONENT),
                               .parameter = std::string(parameter),
                               .next_step = std::string(next_step),
                               .debug_info = std::move(debug_info)});
}

namespace detail {

void add_build_context(vexo_core::BaseError& error, std::string_view modality) {
  exceptions::add_multimodal_debug_context(error, _build_debug_info(modality));
}

void raise_configuration_error(const std::exception_ptr& failure, std::string_view parameter,
                               std::string_view next_step, std::string_view modality) {
  // A cancellation must leave the build as it came in; turning it into a configuration error would
  // make a cancelled build look like bad arguments.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  ComponentConfigError error = build_configuration_error(parameter, next_step, modality, failure);
  // Chaining happens here because the factory leaves the error unchained.
  error.set_cause(failure);
  throw error;
}

const ConverterClass& require_converter_class(const ConverterClass* cls, std::string_view modality) {
  // A default ConverterClass has neither construct nor init_spec, so both a null pointer and an
  // unfilled entry are refused, with parameter "converter class".
  if (cls && cls->construct && cls->init_spec) return *cls;
  throw build_configuration_error(
      "converter class",
      "Select a converter class with a constructor and its parameter table (one of the registry's).",
      modality);
}

}  // namespace detail

// --- strategy ---------------------------------------------------------------

ModalityConverterBuildStrategy determine_build_strategy(const std::optional<std::string>& preset,
                                                        const vexo::Kwargs& kwargs) {
  // lmrp_config wins over any preset, but it only needs to be truthy under vexo::truthy: a present
  // value that is not truthy falls through to the preset test.
  if (const vexo::Value* lmrp = kwargs.find(LMRP_CONFIG_KEY); lmrp && vexo::truthy(*lmrp)) {
    return ModalityConverterBuildStrategy::LMRP;
  }
  // A preset that pytext::is_blank accepts as blank is treated as no preset, giving KWARGS.
  if (preset && !vexo::pytext::is_blank(*preset)) return ModalityConverterBuildStrategy::PRESET;
  return ModalityConverterBuildStrategy::KWARGS;
}

ConverterBuildConfig build_config_from_params(const vexo::Value& strategy,
                                              const std::optional<std::string>& preset,
                                              const vexo::Kwargs& kwargs,
                                              std::string_view modality) {
  // Only an absent preset is refused; a blank preset string is accepted and reaches from_preset
  // unchanged.
  if (is_text(strategy, ModalityConverterBuildStrategy::PRESET.value())) {
    if (!preset) {
      throw build_configuration_error(
          "preset",
          "Pass a `preset` name when using the PRESET strategy, or choose another strategy.",
          modality);
    }
    return PresetBuildConfig{*preset, kwargs, std::string(modality)};
  }
  if (is_text(strategy, ModalityConverterBuildStrategy::LMRP.value())) {
    // The kwargs are copied so the caller's mapping stays unchanged, and lmrp_config is erased
    // from the copy so it is not passed to the constructor a second time.
    vexo::Kwargs extra = kwargs;
    const vexo::Value* given = kwargs.find(LMRP_CONFIG_KEY);
    // Unlike determine_build_strategy this tests only for absence or null, so a value that is
    // present but not truthy is accepted here.
    if (!given || given->is_null()) {
      throw build_configuration_error(
          "lmrp_config",
          "Pass `lmrp_config` when using the LMRP strategy, or choose another strategy.", modality);
    }
    extra.erase(LMRP_CONFIG_KEY);
    return LMRPBuildConfig{*given, std::move(extra), std::string(modality)};
  }
  if (is_text(strategy, ModalityConverterBuildStrategy::KWARGS.value())) {
    return KwargsBuildConfig{kwargs};
  }
  // Joins the text of every strategy member with ", " to build the next_step hint.
  std::string values;
  for (const auto& member : ModalityConverterBuildStrategy::members()) {
    values += (values.empty() ? "" : ", ") + member.str();
  }
  throw build_configuration_error("strategy", "Use one of: " + values + ".", modality);
}

// --- build records ----------------------------------------------------------

ConverterPtr PresetBuildConfig::build(const ConverterClass& cls) const {
  // The refusal carries the record's own modality and names the class.
  if (!cls.has_from_preset()) {
    throw build_configuration_error(
        "strategy",
        cls.name + " does not support presets, so use the KWARGS or LMRP strategy instead.",
        modality);
  }
  // Only the preset name is logged; extra_kwargs never reach the log.
  logger()->info("Building converter with preset '%s'", preset);
  return cls.from_preset(preset, extra_kwargs);
}

ConverterPtr LMRPBuildConfig::build(const ConverterClass& cls) const {
  detail::require_converter_class(&cls, modality);
  // Everything inside the lambda runs in the builder's error scope under parameter "lmrp_config",
  // so a failure in it either gains the build diagnostics or becomes a ComponentConfigError
  // chained to that failure.
  auto processor = configuration_errors("lmrp_config", LMRP_BUILD_NEXT_STEP, modality, [&] {
    if (!lmrp_config.is_map()) {
      throw vexo_core::TypeError("lmrp_config must be a dict, got " + lmrp_config.type_name());
    }
    // A copy of the map, so rewriting retry_config leaves the record's lmrp_config untouched, as a
    // const build needs.
    vexo::Kwargs config = lmrp_config.as_map();
    const vexo::Value* settings_holder = config.find("config");
    if (settings_holder && !settings_holder->is_null() && !settings_holder->is_map()) {
      throw vexo_core::TypeError("lmrp_config['config'] must be a dict, got " +
                                 settings_holder->type_name());
    }
    if (settings_holder && settings_holder->is_map()) {
      // The "config" entry is looked up again, this time as a mutable map inside the copy.
      // Round-tripping retry_config through RetryConfig replaces the raw mapping with a handle,
      // and a malformed one fails here, inside the guard.
      vexo::Map& settings = config.at("config").as_map();
      if (const vexo::Value* retry = settings.find("retry_config"); retry && !retry->is_null()) {
        settings.set("retry_config",
                     vexo_core::RetryConfig::to_value(vexo_core::RetryConfig::from_value(*retry)));
      }
    }
    // model_summary logs provider/name only, so a base URL in the configuration stays out of the
    // log.
    logger()->info("Building converter with an LM request processor for model '%s'",
                   model_summary(config.find("model_id")));
    return vexo_inference::build_lm_request_processor(config);
  });
  // The processor goes in as a value under "lm_request_processor" alongside the extra keywords;
  // this merge and the constructor below run outside the guard, so their errors pass untranslated.
  const vexo::Kwargs arguments = vexo::merge_keywords(
      cls.name,
      vexo::Kwargs{{"lm_request_processor",
                    vexo_inference::LMRequestProcessor::to_value(std::move(processor))}},
      extra_kwargs);
  return cls.construct(arguments);
}

ConverterPtr KwargsBuildConfig::build(const ConverterClass& cls) const {
  // A KWARGS record carries no modality, so the refusal's diagnostics use "unknown".
  detail::require_converter_class(&cls, "unknown");
  logger()->info("Building converter with kwargs '%s'", keyword_names(kwargs));
  return cls.construct(kwargs);
}

ConverterPtr build(const ConverterBuildConfig& config, const ConverterClass& cls) {
  // All three records share the same build signature, so the visit just forwards to whichever
  // alternative the record holds.
  return std::visit([&](const auto& record) { return record.build(cls); }, config);
}

std::string to_string(const ConverterBuildConfig& config) {
  // Python-style reprs with every mapping redacted; for LMRP the whole lmrp_config value is
  // redacted, not just its top-level keys.
  struct Printer {
    std::string operator()(const PresetBuildConfig& c) const {
      return "PresetBuildConfig(preset=" + vexo::pytext::repr_str(c.preset) +
             ", extra_kwargs=" + mapping_repr(c.extra_kwargs) +
             ", modality=" + vexo::pytext::repr_str(c.modality) + ")";
    }
    std::string operator()(const LMRPBuildConfig& c) const {
      return "LMRPBuildConfig(lmrp_config=" +
             vexo::repr(utils::redact_sensitive_data(c.lmrp_config)) +
             ", extra_kwargs=" + mapping_repr(c.extra_kwargs) +
             ", modality=" + vexo::pytext::repr_str(c.modality) + ")";
    }
    std::string operator()(const KwargsBuildConfig& c) const {
      return "KwargsBuildConfig(kwargs=" + mapping_repr(c.kwargs) + ")";
    }
  };
  return std::visit(Printer{}, config);
}

// --- model identifiers ------------------------------------------------------

vexo::Value model_id_value(ModelId model_id) {
  // Wrapped as a shared object handle tagged "ModelId"; model_id_from_value reverses this.
  return vexo::Value::object(std::make_shared<ModelId>(std::move(model_id)), "ModelId");
}

std::optional<ModelId> model_id_from_value(const vexo::Value& value) {
  // Any other value, including a string, yields none, so callers that accept text test it
  // separately.
  if (auto id = value.object_as<ModelId>()) return *id;
  return std::nullopt;
}

ModelId _coerce_model_id(const vexo::Value& model_id) {
  // Tried in order: a ModelId handle as it is, then the strict from_string, then the lenient
  // metadata split.
  if (auto id = model_id_from_value(model_id)) return *id;
  const std::string* text = model_id.if_string();
  if (!text) {
    throw vexo_core::TypeError("model_id must be str or ModelId, not " + model_id.type_name());
  }
  try {
    // A ValueError from the strict parser is swallowed so the text can fall back to
    // parse_model_metadata; other exceptions propagate.
    return ModelId::from_string(*text);
  } catch (const vexo_core::ValueError&) {
  }
  const vexo::Map parts = utils::parse_model_metadata(*text);
  auto optional_text = [&](std::string_view key) -> std::optional<std::string> {
    const vexo::Value& v = parts.at(key);
    if (const std::string* s = v.if_string()) return *s;
    return std::nullopt;
  };
  // "provider" must be a string; "path" and "name" become none when not strings. model_construct
  // builds the record without checking these fields.
  return ModelId::model_construct(parts.at("provider").as_string(), optional_text("path"),
                                  optional_text("name"));
}

ModalityConverterApproach determine_transcriber_approach(const ModelId& model_id) {
  using A = ModalityConverterApproach;
  const std::string& provider = model_id.provider;
  // An absent name becomes "", so only the provider rules can match it. The lower-casing makes a
  // GOOGLE name "Gemini-Pro" match "gemini" and give GEMINI.
  const std::string name = vexo::pytext::ascii_lower(model_id.name.value_or(""));
  // Provider rules come before the name rule, so a GOOGLE model whose name contains "whisper"
  // still gives GOOGLE_CLOUD.
  if (provider == ModelProvider::GOOGLE) {
    return name.find("gemini") != std::string::npos ? A::GEMINI : A::GOOGLE_CLOUD;
  }
  if (provider == ModelProvider::OPENAI || provider == ModelProvider::OPENAI_CHAT_COMPLETIONS) {
    return A::WHISPER;
  }
  if (provider == ModelProvider::PROSA) return A::PROSA;
  if (provider == ModelProvider::QWEN) return A::QWEN;
  if (provider == ModelProvider::YOUTUBE) return A::YOUTUBE;
  if (provider == ModelProvider::SNOWFLAKE) return A::SNOWFLAKE;
  if (provider == ModelProvider::GOOGLE_CLOUD) return A::GOOGLE_CLOUD;
  // The name rule is a fallback for any provider not listed above: a name containing "whisper"
  // gives WHISPER.
  if (name.find("whisper") != std::string::npos) return A::WHISPER;
  throw vexo_core::ValueError("Could not determine transcription approach for model ID: " +
                              model_id.to_string());
}

ModalityConverterApproach determine_transcript_approach(const ModelId& model_id) {
  const ModalityConverterApproach approach = determine_transcriber_approach(model_id);
  // The table maps a provider-specific approach to its canonical one; an approach missing from it
  // is returned unchanged.
  if (const auto* canonical = find_entry(LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL(), approach)) {
    return *canonical;
  }
  return approach;
}

std::optional<std::string> determine_transcript_provider(const ModelId& model_id) {
  const ModalityConverterApproach approach = determine_transcriber_approach(model_id);
  // Gives none when the approach has no provider entry; like the function above, it raises the
  // transcriber's ValueError when no rule applies.
  if (const auto* provider = find_entry(LEGACY_TRANSCRIPT_APPROACH_PROVIDERS(), approach)) {
    return std::string(*provider);
  }
  return std::nullopt;
}

}  // namespace vexo_multimodal::builder
