// How a chosen converter class is constructed: from a named preset (PRESET),
// from a request-processor configuration (LMRP) or from plain constructor
// keywords (KWARGS); the rule that picks one when the caller names none; the
// error scope and factory through which a bad builder argument becomes a
// ComponentConfigError; and what a model identifier says about transcription.
//
//   auto strategy = determine_build_strategy(preset, kwargs);   // LMRP wins
//   ConverterBuildConfig config = build_config_from_params(strategy, preset, kwargs, "image");
//   ConverterPtr converter = build(config, lm_based_image_to_caption_class());
//
// Errors made here are ComponentConfigError with component "Modality
// converter builder" and the diagnostics {operation "modality_converter.build",
// stage "configure", modality, source_kind "unknown"}; the refusals carry no
// cause, a failure inside a guarded step is chained to the caught exception,
// and an error of the core family from a guarded step passes as the same
// object with those diagnostics added. What a converter's constructor or its
// from_preset raises passes untranslated. Logs (through a redacting logger
// named after this module) carry keyword names and summaries, never values.
// Nothing here keeps state or changes a mapping it is given.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/schema/model_id.h"
#include "support/value/value.h"
#include "vexo_multimodal/builder/converter_catalog.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"

namespace vexo_multimodal::builder {

using constants::ModalityConverterApproach;
using constants::ModalityConverterBuildStrategy;

// The builder keyword that carries a request-processor configuration.
inline constexpr std::string_view LMRP_CONFIG_KEY = "lmrp_config";

namespace detail {
inline constexpr std::string_view BUILDER_COMPONENT = "Modality converter builder";
inline constexpr std::string_view BUILD_OPERATION = "modality_converter.build";
inline constexpr std::string_view LOGGER_NAME =
    "vexo_multimodal.builder.helper.build_converter_strategy";
}  // namespace detail

// Config for building a converter using a named preset.
struct PresetBuildConfig {
  std::string preset;
  vexo::Kwargs extra_kwargs{};
  std::string modality = "unknown";

  // cls.from_preset(preset, **extra_kwargs). A class without presets is
  // refused (parameter "strategy"); from_preset's own errors pass unchanged.
  ConverterPtr build(const ConverterClass& cls) const;
  friend bool operator==(const PresetBuildConfig&, const PresetBuildConfig&) = default;
};

// Config for building a converter using an LMRP configuration.
struct LMRPBuildConfig {
  vexo::Value lmrp_config;
  vexo::Kwargs extra_kwargs{};
  std::string modality = "unknown";

  // cls(lm_request_processor=build_lm_request_processor(**copy), **extra_kwargs),
  // where a "retry_config" mapping in the copy's "config" has become a
  // RetryConfig handle. Failures while preparing and building the processor
  // are guarded (parameter "lmrp_config"); the constructor is not.
  ConverterPtr build(const ConverterClass& cls) const;
  friend bool operator==(const LMRPBuildConfig&, const LMRPBuildConfig&) = default;
};

// Config for building a converter using raw keyword arguments.
struct KwargsBuildConfig {
  vexo::Kwargs kwargs{};

  // cls(**kwargs), unguarded (an empty class is refused first).
  ConverterPtr build(const ConverterClass& cls) const;
  friend bool operator==(const KwargsBuildConfig&, const KwargsBuildConfig&) = default;
};

using ConverterBuildConfig = std::variant<PresetBuildConfig, LMRPBuildConfig, KwargsBuildConfig>;

// The record's build.
ConverterPtr build(const ConverterBuildConfig& config, const ConverterClass& cls);
// "PresetBuildConfig(preset='default', extra_kwargs={...}, modality='image')",
// values shown with their keys' secrets redacted.
std::string to_string(const ConverterBuildConfig& config);

// LMRP when kwargs["lmrp_config"] is truthy, else PRESET for a preset that is
// not blank, else KWARGS.
ModalityConverterBuildStrategy determine_build_strategy(const std::optional<std::string>& preset,
                                                        const vexo::Kwargs& kwargs);

// The build record of `strategy` (a member or its text). Refuses PRESET
// without a preset, LMRP without an "lmrp_config" (absent or null) and any
// other strategy.
ConverterBuildConfig build_config_from_params(const vexo::Value& strategy,
                                              const std::optional<std::string>& preset,
                                              const vexo::Kwargs& kwargs,
                                              std::string_view modality = "unknown");

// A new ComponentConfigError of the builder, returned, not raised. With a
// cause its diagnostics are the cause's sanitised description with the build
// entries over them; it is not chained (the raiser chains it).
exceptions::ComponentConfigError build_configuration_error(std::string_view parameter,
                                                           std::string_view next_step,
                                                           std::string_view modality = "unknown",
                                                           std::exception_ptr cause = nullptr);

// {operation, stage "configure", modality, source_kind "unknown"}.
vexo::Map _build_debug_info(std::string_view modality);

namespace detail {
// `*cls` when it can be built from keywords (a constructor and its parameter
// table); null or an empty class raises build_configuration_error("converter
// class", ...). Every build entry that takes a class checks it first.
const ConverterClass& require_converter_class(const ConverterClass* cls, std::string_view modality);
// Adds the build diagnostics of `modality` to a passing core-family error.
void add_build_context(vexo_core::BaseError& error, std::string_view modality);
// Rethrows cancellation; otherwise raises build_configuration_error(...) from
// `failure`.
[[noreturn]] void raise_configuration_error(const std::exception_ptr& failure,
                                            std::string_view parameter,
                                            std::string_view next_step,
                                            std::string_view modality);
}  // namespace detail

// Runs `block()` in the builder's error scope: an error of the core family
// gains the build diagnostics and passes as the same object; any other
// std::exception becomes build_configuration_error(parameter, next_step,
// modality) raised from it; cancellation passes untouched.
template <class F>
std::invoke_result_t<F&> configuration_errors(std::string_view parameter,
                                              std::string_view next_step,
                                              std::string_view modality, F&& block) {
  std::exception_ptr failure;
  try {
    return block();
  } catch (vexo_core::BaseError& error) {
    detail::add_build_context(error, modality);
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  detail::raise_configuration_error(failure, parameter, next_step, modality);
}

// A model identifier given as text or as a ModelId handle, as a record: a
// ModelId is returned as it is; text goes to ModelId::from_string and, when
// that refuses it with a ValueError, is split by parse_model_metadata into an
// unchecked record (so "prosa/v2" becomes provider "prosa", name "v2"). Text
// without "/" raises ValueError; a value of another kind TypeError.
vexo_inference::ModelId _coerce_model_id(const vexo::Value& model_id);

// A ModelId as a value (an object handle named "ModelId"), and back (none for
// any other value).
vexo::Value model_id_value(vexo_inference::ModelId model_id);
std::optional<vexo_inference::ModelId> model_id_from_value(const vexo::Value& value);

// The provider-specific approach of a model identifier: GEMINI, GOOGLE_CLOUD,
// WHISPER, PROSA, QWEN, YOUTUBE or SNOWFLAKE. Providers are compared exactly
// (no case folding); a name is searched lower-cased. ValueError "Could not
// determine transcription approach for model ID: <id>" when no rule applies.
ModalityConverterApproach determine_transcriber_approach(const vexo_inference::ModelId& model_id);
// The canonical approach: LM_BASED, ASR or TRANSCRIPT_FETCH.
ModalityConverterApproach determine_transcript_approach(const vexo_inference::ModelId& model_id);
// The provider name the transcription registries file the engine under.
std::optional<std::string> determine_transcript_provider(const vexo_inference::ModelId& model_id);

}  // namespace vexo_multimodal::builder
