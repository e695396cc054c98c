/*
 * Builds the parts of a language-model transcriber from a named preset. find_preset resolves the
 * name against a table built once, so an unknown name fails before any other work.
 * get_preset_audio_to_transcript then takes model id, credentials and an invoker config from a
 * copy of the caller's keywords and builds the invoker. It pairs that invoker with a prompt
 * builder made from the preset's templates. Plain value errors of the invoker factory become a
 * configuration error, while other errors propagate unchanged.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

#include <cstdlib>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/exceptions/configuration.h"

namespace vexo_multimodal::modality_converter {

const vexo_inference::ResponseSchemaPtr& AudioTranscripts::response_schema() {
  // A function-local static, so the JSON is parsed once on first call and every later call returns
  // the same shared pointer; that is why tests can compare an invoker's schema to this one by
  // pointer.
  static const auto schema = std::make_shared<vexo_inference::ResponseSchema>(vexo_inference::ResponseSchema{
      .name = "AudioTranscripts",
      .json_schema = vexo::parse_json(R"({
        "type": "object",
        "title": "AudioTranscripts",
        "description": "Schema for structured audio transcript responses from LM invokers.",
        "properties": {
          "audio_transcripts": {
            "type": "array",
            "items": {
              "type": "object",
              "properties": {
                "text": {"type": "string"},
                "start_time": {"type": "number"},
                "end_time": {"type": "number"},
                "lang_id": {"anyOf": [{"type": "string"}, {"type": "null"}]}
              },
              "required": ["text", "start_time", "end_time"]
            }
          }
        },
        "required": ["audio_transcripts"]
      })")});
  return schema;
}

vexo::Value AudioTranscripts::to_value(std::shared_ptr<AudioTranscripts> record) {
  return vexo::Value::object(std::move(record), "AudioTranscripts");
}

std::shared_ptr<AudioTranscripts> AudioTranscripts::from_value(const vexo::Value& value) {
  return value.object_as<AudioTranscripts>();
}

namespace preset_audio_to_transcript {

const std::string_view DEFAULT_SYSTEM_PROMPT =
    "You are a transcription assistant.\n"
    "\n"
    "Your job is to convert audio into structured transcripts.\n"
    "\n"
    "Output format:\n"
    "- Always return at least one item in 'audio_transcripts'.\n"
    "- Each item must include: text, start_time (sec), end_time (sec), lang_id.\n"
    "- start_time and end_time must be absolute seconds counted continuously from 0 at the\n"
    "  beginning of the video. Example: use 62.0 for 1 minute 2 seconds, not 102.0 or 1.02.\n"
    "- Do not reset timestamps back to 0 after 60 seconds.\n"
    "- Segments must be chronological, with no gaps or overlaps.\n"
    "\n"
    "Guidelines:\n"
    "1. Write speech verbatim with correct punctuation and casing.\n"
    "2. Start a new segment on speaker change, using \"Speaker N:\".\n"
    "3. For non-speech (silence, music, noise, visuals), add a segment starting with \"Non-speech:\", "
    "set lang_id=null.\n"
    "4. If audio is unclear, mark it with \"[inaudible]\" or \"[crosstalk]\".\n"
    "5. Use ISO 639-1 codes for lang_id (e.g., 'en', 'id'); use null if unknown.\n"
    "6. Align timestamps closely with actual speech boundaries.\n"
    "7. Never invent or alter speech; preserve original meaning.\n";

const std::string_view DEFAULT_USER_PROMPT = "Please transcribe the audio from the attached media file.";

// Static, so every configuration error raised here carries the same map.
const vexo::Map& _CONFIGURE_DEBUG_INFO() {
  static const vexo::Map info{
      {"operation", "unknown"}, {"stage", "configure"}, {"modality", "audio"}, {"source_kind", "unknown"}};
  return info;
}

const std::vector<std::pair<AudioTranscriptPreset, std::shared_ptr<const PresetEntry>>>& PRESET_CONFIG() {
  // The lambda runs once and builds a single entry that both DEFAULT and GEMINI point to, so both
  // names yield identical prompts, model and schema.
  static const auto table = [] {
    const auto gemini = std::make_shared<const PresetEntry>(
        PresetEntry{DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, "google/gemini-3.1-flash-lite",
                    AudioTranscripts::response_schema()});
    return std::vector<std::pair<AudioTranscriptPreset, std::shared_ptr<const PresetEntry>>>{
        {AudioTranscriptPreset::DEFAULT, gemini}, {AudioTranscriptPreset::GEMINI, gemini}};
  }();
  return table;
}

namespace {

std::shared_ptr<const PresetEntry> find_preset(const std::optional<std::string>& preset_name) {
  // Matching below compares exact value text, so "Gemini", or "GEMINI" (a member name rather than
  // a value), finds nothing and reaches the error.
  const std::string key = preset_name && !preset_name->empty()
                              ? *preset_name
                              : std::string(AudioTranscriptPreset::DEFAULT.value());
  for (const auto& [preset, entry] : PRESET_CONFIG())
    if (preset.value() == key) return entry;
  // Joins the members' values in declaration order with " or ", e.g. "default or gemini".
  std::string valid;
  for (const auto& member : AudioTranscriptPreset::members())
    valid += (valid.empty() ? "" : " or ") + std::string(member.value());
  throw exceptions::ComponentConfigError(
      {.component = std::string(_PRESET_COMPONENT),
       .parameter = "preset_name",
       .next_step = "Use one of the AudioTranscriptPreset values: " + valid + ".",
       .debug_info = _CONFIGURE_DEBUG_INFO()});
}

// Removes `key` from `kwargs`; its value, or nullopt when it was absent.
std::optional<vexo::Value> pop(vexo::Kwargs& kwargs, std::string_view key) {
  const vexo::Value* v = kwargs.find(key);
  if (!v) return std::nullopt;
  // The value is copied before erasing, since erase may leave `v` pointing at a removed entry.
  vexo::Value out = *v;
  kwargs.erase(key);
  return out;
}

// A new mapping of a "config" entry: a mapping, or a list of key-value pairs.
vexo::Map config_copy(const vexo::Value& config) {
  // Returned by value, so the set calls in the factory never touch the caller's nested config.
  if (config.is_map()) return config.as_map();
  if (config.is_list()) {
    vexo::Map out;
    for (const vexo::Value& pair : config.as_list()) {
      // Each element must be a two-item list with a string first, e.g. [["timeout", 12]] gives
      // {"timeout": 12}; anything else is a TypeError, which the factory lets through unchanged.
      if (!pair.is_list() || pair.as_list().size() != 2 || !pair.as_list()[0].is_string())
        throw vexo_core::TypeError("cannot convert the config entry to a mapping");
      out.set(pair.as_list()[0].as_string(), pair.as_list()[1]);
    }
    return out;
  }
  throw vexo_core::TypeError("cannot convert the config entry to a mapping: " + config.type_name());
}

}  // namespace

PresetComponents get_preset_audio_to_transcript(const std::optional<std::string>& preset_name,
                                                const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
                                                const std::optional<vexo::Kwargs>& prompt_builder_kwargs) {
  const std::shared_ptr<const PresetEntry> preset = find_preset(preset_name);
  // A copy, so the pops below never change the caller's mapping.
  vexo::Kwargs invoker_kwargs = lm_invoker_kwargs.value_or(vexo::Kwargs{});
  const vexo::Kwargs builder_kwargs = prompt_builder_kwargs.value_or(vexo::Kwargs{});

  // Read at every call; a set but empty variable still counts and supplies an empty model id,
  // which the invoker factory then rejects.
  const char* env = std::getenv(MODEL_ID_ENV);
  // Precedence is the caller's "model_id", then the environment, then the preset's model id.
  const vexo::Value model_id =
      pop(invoker_kwargs, "model_id").value_or(env ? vexo::Value(std::string(env)) : vexo::Value(preset->model_id));
  const std::optional<vexo::Value> api_key = pop(invoker_kwargs, "api_key");
  const std::optional<vexo::Value> given_credentials = pop(invoker_kwargs, "credentials");
  // When neither key is given, an empty Value is passed as the credentials.
  const vexo::Value credentials = given_credentials ? *given_credentials : api_key.value_or(vexo::Value());

  const std::optional<vexo::Value> nested = pop(invoker_kwargs, "config");
  vexo::Map config = nested ? config_copy(*nested) : vexo::Map{};
  // Preset defaults only fill gaps in the nested config. The loop below then lets each remaining
  // top-level entry replace the config entry of the same name. For example, a top-level
  // "response_schema" beats a nested one, which beats the preset's.
  if (!config.contains("response_schema"))
    config.set("response_schema", vexo_inference::ResponseSchema::to_value(preset->response_schema));
  if (!config.contains("output_analytics")) config.set("output_analytics", true);
  for (const auto& [key, value] : invoker_kwargs) config.set(key, value);

  std::shared_ptr<vexo_inference::BaseLMInvoker> invoker;
  bool rejected = false;
  try {
    // "model_id", "credentials" and "api_key" were popped above, so they reach the factory only as
    // its own arguments and never as config entries.
    invoker = vexo_inference::build_lm_invoker(
        {{"model_id", model_id}, {"credentials", credentials}, {"config", std::move(config)}});
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo_core::ValueError&) {
    rejected = true;  // raised below, outside the handler: no cause, no text
  }
  // The message joins the component and parameter with the next step, e.g. "Audio transcription
  // preset needs a valid lm_invoker_kwargs. Use a model_id ...".
  if (rejected)
    throw exceptions::ComponentConfigError({.component = std::string(_PRESET_COMPONENT),
                                            .parameter = "lm_invoker_kwargs",
                                            .next_step = std::string(_LM_INVOKER_KWARGS_NEXT_STEP),
                                            .debug_info = _CONFIGURE_DEBUG_INFO()});

  // These two keywords are fixed by the preset. A caller passing either one again in
  // prompt_builder_kwargs gets PromptBuilder's TypeError naming the keyword.
  const vexo::Kwargs templates{{"system_template", std::string(preset->system_prompt)},
                               {"user_template", std::string(preset->user_prompt)}};
  auto builder = std::make_shared<vexo_inference::PromptBuilder>(templates, builder_kwargs);
  return {std::move(invoker), std::move(builder)};
}

}  // namespace preset_audio_to_transcript
}  // namespace vexo_multimodal::modality_converter
