// The presets of language-model transcription: the prompts that ask a
// multimodal model for timed segments of a whole audio attachment, the
// structured answer they ask for (AudioTranscripts), the default model, and
// the factory that turns a preset name and overrides into an invoker and a
// prompt builder.
//
//   namespace preset = vexo_multimodal::modality_converter::preset_audio_to_transcript;
//   auto parts = preset::get_preset_audio_to_transcript(
//       "gemini", vexo::Kwargs{{"api_key", key}, {"config", vexo::Map{{"base_url", url}}}});
//   // parts.lm_invoker: "google/gemini-3.1-flash-lite" (or DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID),
//   //                   answering in the AudioTranscripts schema
//   // parts.prompt_builder: DEFAULT_SYSTEM_PROMPT and DEFAULT_USER_PROMPT
//
// The environment variable DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID is read at
// every call (set but empty counts as set); a "model_id" of the caller wins
// over it. The caller's mappings are never changed. Errors:
// ComponentConfigError for an unknown preset (before anything else) and for a
// plain value error of the invoker factory (parameter "lm_invoker_kwargs",
// no cause, none of its text); core-family errors and every other failure
// (a type error for a repeated prompt keyword included) pass unchanged.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "platform/vexo_inference/schema/response_schema.h"
#include "support/strenum/strenum.h"
#include "support/value/value.h"

namespace vexo_multimodal::modality_converter {

// The transcription presets. A plain value text is accepted wherever a member is.
class AudioTranscriptPreset final : public vexo::StrEnum<AudioTranscriptPreset> {
 public:
  static const AudioTranscriptPreset DEFAULT, GEMINI;
  static std::span<const AudioTranscriptPreset> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr AudioTranscriptPreset AudioTranscriptPreset::DEFAULT{"DEFAULT", "default"};
inline constexpr AudioTranscriptPreset AudioTranscriptPreset::GEMINI{"GEMINI", "gemini"};
inline std::span<const AudioTranscriptPreset> AudioTranscriptPreset::members() {
  static constexpr std::array all{DEFAULT, GEMINI};
  return all;
}

// Schema for structured audio transcript responses from LM invokers.
struct AudioTranscripts {
  std::vector<vexo_core::AudioTranscript> audio_transcripts{};

  // The response schema invokers are given: one object, name
  // "AudioTranscripts", a JSON Schema of {"audio_transcripts": [{"text",
  // "start_time", "end_time", "lang_id" (text or null)}]}.
  static const vexo_inference::ResponseSchemaPtr& response_schema();
  // An object handle named "AudioTranscripts", and back (nullptr otherwise).
  static vexo::Value to_value(std::shared_ptr<AudioTranscripts> record);
  static std::shared_ptr<AudioTranscripts> from_value(const vexo::Value& value);
};

namespace preset_audio_to_transcript {

// The 20 lines of the system prompt, each ending in a line feed.
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
// One line, no line feed. Neither prompt has template variables.
extern const std::string_view DEFAULT_USER_PROMPT;

inline constexpr const char* MODEL_ID_ENV = "DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID";
inline constexpr std::string_view _PRESET_COMPONENT = "Audio transcription preset";
inline constexpr std::string_view _LM_INVOKER_KWARGS_NEXT_STEP =
    "Use a model_id of the form provider/model-name with a supported provider, and provide that "
    "provider's API key.";
// "operation" "unknown", "stage" "configure", "modality" "audio", "source_kind" "unknown".
const vexo::Map& _CONFIGURE_DEBUG_INFO();

struct PresetEntry {
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::string model_id;
  vexo_inference::ResponseSchemaPtr response_schema;
};

// DEFAULT and GEMINI, in that order, both holding the one entry made for
// GEMINI (the same object).
const std::vector<std::pair<AudioTranscriptPreset, std::shared_ptr<const PresetEntry>>>& PRESET_CONFIG();

struct PresetComponents {
  std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker;
  std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder;
};

// `preset_name`: a member's value; absent or empty selects "default".
// `lm_invoker_kwargs`: "model_id", "credentials" (wins over "api_key"),
// "api_key", "config" (copied; "response_schema" and "output_analytics" true
// added when missing), every other entry an entry of the config that replaces
// one of the same name. `prompt_builder_kwargs`: further PromptBuilder
// keywords.
PresetComponents get_preset_audio_to_transcript(
    const std::optional<std::string>& preset_name,
    const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt);

}  // namespace preset_audio_to_transcript
}  // namespace vexo_multimodal::modality_converter
