// Building converters from configuration.
//
// Quick start: an audio transcriber through a language model.
//
//   using namespace vexo_multimodal::constants;
//   auto transcriber = vexo_multimodal::builder::build_modality_converter(
//       Modality::AUDIO, Modality::TEXT, ModalityConverterTask::TRANSCRIPT,
//       ModalityConverterApproach::LM_BASED, std::nullopt, {}, {},
//       {{"lmrp_config", vexo::Map{{"model_id", "google/gemini-2.5-flash"},
//                                  {"user_template", "Transcribe the audio."}}}});
//
// Supported combinations (source, target, task, approach -> converter):
//
//   image -> text  captioning  lm_based          LMBasedImageToCaption
//   image -> text  mermaid     lm_based          LMBasedImageToMermaid
//   image -> text  auto        (none)            LMBasedImageToCaption
//   audio -> text  transcript  lm_based          LMBasedAudioToTranscript (LMBasedGeminiAudioToText
//                                                for the older Gemini keywords)
//   audio -> text  transcript  asr               by provider: qwen (default), whisper, prosa,
//                                                google_cloud, snowflake
//   audio -> text  transcript  transcript_fetch  FetchBasedYouTubeAudioToText
//   audio -> text  auto        (none)            ASRBasedQwenAudioToText
//
// For transcription the provider part of `model_id` ("provider/model-name" or
// "provider/custom_url:model-name") chooses the engine within the approach,
// and its name and URL become the engine's `model` and `base_url` (or, for
// lm_based, the invoker's "model_id"). The older provider-named approaches
// (whisper, gemini, google_cloud, prosa, qwen, snowflake, youtube) are
// remapped to the canonical ones with the provider they name; a model ID of
// another provider is refused.
//
// Strategies: LMRP connects a language model (an "lmrp_config" keyword holds
// build_lm_request_processor's arguments); PRESET builds a named preset of
// the class with optional overrides; KWARGS hands ready objects and settings
// to the constructor. Without `strategy` LMRP wins when "lmrp_config" is
// given, then PRESET for a non-blank preset, then KWARGS. Under KWARGS and
// LMRP the keywords are checked against the constructor's parameter table
// before anything is constructed.
//
// Errors: the builder's refusals are ComponentConfigError (component
// "Modality converter builder", the argument at fault as parameter, an
// actionable next step, diagnostics {operation "modality_converter.build",
// stage "configure", modality, source_kind "unknown"}) without a cause; a
// transcriber whose module is missing from this build is
// MediaBackendUnavailableError; constructors' and presets' errors pass
// untranslated. Builds keep no state: every call returns a new converter.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/builder/converter_catalog.h"
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"
#include "vexo_multimodal/builder/helper/resolve_transcript_approach.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::builder {

using constants::Modality;
using constants::ModalityConverterTask;

// --- the registry -------------------------------------------------------------

struct ApproachEntry {
  std::optional<ModalityConverterApproach> approach;  // none: the AUTO task's one entry
  ConverterRef converter;
};
struct TaskEntry {
  ModalityConverterTask task;
  std::vector<ApproachEntry> approaches;
};
struct TargetEntry {
  Modality target;
  std::vector<TaskEntry> tasks;
};
struct SourceEntry {
  Modality source;
  std::vector<TargetEntry> targets;
};
using ModalityConverterRegistry = std::vector<SourceEntry>;

// Source, target, task and approach to converter, in listing order.
const ModalityConverterRegistry& MODALITY_CONVERTER_REGISTRY();

// Provider name to import path.
const OrderedTable<std::string_view, std::string_view>& ASR_TRANSCRIPT_PROVIDER_REGISTRY();
const OrderedTable<std::string_view, std::string_view>& LM_TRANSCRIPT_PROVIDER_REGISTRY();
const OrderedTable<std::string_view, std::string_view>& TRANSCRIPT_FETCH_PROVIDER_REGISTRY();

namespace detail {
// Import path to the provider label messages use.
const OrderedTable<std::string_view, std::string_view>& PROVIDER_BY_CONVERTER_PATH();
// The keyword names of the older Gemini transcription constructor.
inline constexpr std::string_view GEMINI_KWARGS_KEYS[] = {
    "timeout", "project_id", "max_retries", "credentials_path", "user_prompt", "model",
    "prompt",  "location",   "api_key",     "system_prompt",    "credentials_info"};
inline constexpr std::string_view CONVERTER_ARGUMENTS_PARAMETER = "set of converter arguments";
inline constexpr std::string_view LOGGER_NAME_BUILDER =
    "vexo_multimodal.builder.modality_converter_builder";
// The next step of a transcriber that is not in this build: the audio
// extra's build hint (vexo_core::AUDIO_EXTRA), or another provider.
const std::string& TRANSCRIBER_UNAVAILABLE_NEXT_STEP();
}  // namespace detail

// The class of a registry entry: a class is returned as it is; a path is
// looked up in the catalogue, and a path without an entry raises
// MediaBackendUnavailableError ("<label> transcriber") caused by a
// vexo_core::ImportError that names the class and the build option it needs.
const ConverterClass& _resolve_converter_class(const ConverterRef& converter_ref);

// The values' texts joined with ", ", nulls left out.
std::string _enum_values(const std::vector<vexo::Value>& items);

// --- transcript selection -------------------------------------------------------

// The import path of the transcription engine for the request.
std::string_view _resolve_transcript_converter_class_ref(
    const vexo::Value& approach_type, const vexo::Value& resolved_approach,
    const std::optional<std::string>& legacy_provider, const vexo::Value& model_id,
    const vexo::Kwargs& kwargs);

// (preset to build with, a new keyword mapping holding the model identifier's
// settings).
std::pair<std::optional<std::string>, vexo::Kwargs> _prepare_audio_transcript_kwargs(
    const vexo::Value& model_id, const std::optional<std::string>& preset,
    const vexo::Kwargs& kwargs, const vexo::Value& resolved_approach);

// (strategy, preset to build with) when the caller named no strategy.
std::pair<ModalityConverterBuildStrategy, std::optional<std::string>>
_determine_transcript_build_strategy(const std::optional<std::string>& preset,
                                     std::string_view converter_class_ref,
                                     const vexo::Kwargs& kwargs);

// Whether a keyword of the older Gemini constructor is given.
bool _uses_gemini_kwargs_contract(const vexo::Kwargs& kwargs);

// --- keyword check --------------------------------------------------------------

// Under KWARGS and LMRP, refuses keywords the constructor does not declare
// and required ones that are missing (LMRP: a constructor without
// lm_request_processor is refused first). Nothing is checked for PRESET, any
// other strategy, or a constructor that takes any keyword.
void _validate_kwargs_against_init(const ConverterClass& converter_class,
                                   const vexo::Kwargs& kwargs, const vexo::Value& strategy,
                                   std::string_view modality = "unknown");

// --- the builder ----------------------------------------------------------------

// Builds a converter. Enumeration arguments are members or their texts;
// `model_id` is text, a model_id_value handle or null and is read only for
// audio transcription; `kwargs` carries "lmrp_config" and the converter's own
// keywords.
ConverterPtr build_modality_converter(const vexo::Value& source_modality,
                                      const vexo::Value& target_modality,
                                      const vexo::Value& task_type = ModalityConverterTask::AUTO,
                                      const vexo::Value& approach_type = {},
                                      const std::optional<std::string>& preset = std::nullopt,
                                      const vexo::Value& model_id = {},
                                      const vexo::Value& strategy = {},
                                      const vexo::Kwargs& kwargs = {});

// The same with the seven named arguments ("source_modality", ...,
// "strategy") and the further keywords in mappings: `more` follows
// `arguments`, and a key in both raises vexo_core::TypeError
// "build_modality_converter() got multiple values for keyword argument
// '<key>'". A missing source or target raises TypeError
// "build_modality_converter() missing required argument: '<name>'", a preset
// that is neither text nor null TypeError.
ConverterPtr build_modality_converter(const vexo::Kwargs& arguments, const vexo::Kwargs& more = {});

}  // namespace vexo_multimodal::builder
