// The transcription presets: names, prompts, the schema, and the factory's
// precedence rules, copies and failures.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "testing/cloud_fakes.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace preset = preset_audio_to_transcript;
using vexo::testing::ScopedEnv;

// Splits at each line feed. Text after the last line feed is dropped, so the system prompt, which
// ends in '\n', gives exactly its 20 lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string_view::npos; start = nl + 1)
    lines.emplace_back(text.substr(start, nl - start));
  return lines;
}

// dynamic_cast on a reference throws std::bad_cast if the invoker is not a GoogleLMInvoker. A
// missing "api_key" client parameter reads as an empty string.
std::string api_key_of(const preset::PresetComponents& parts) {
  return dynamic_cast<vexo_inference::GoogleLMInvoker&>(*parts.lm_invoker).client_params().get("api_key", "").as_string();
}

TEST(AudioTranscriptPresetTest, EveryNameOfTheOnePresetGivesTheSameParts) {
  // Clears the variable for the whole test so the preset's own model id is used.
  ScopedEnv env({{preset::MODEL_ID_ENV, nullptr}});
  ASSERT_EQ(preset::PRESET_CONFIG().size(), 2u);
  EXPECT_EQ(preset::PRESET_CONFIG()[0].first, AudioTranscriptPreset::DEFAULT);
  EXPECT_EQ(preset::PRESET_CONFIG()[1].first, AudioTranscriptPreset::GEMINI);
  EXPECT_EQ(preset::PRESET_CONFIG()[0].second.get(), preset::PRESET_CONFIG()[1].second.get())
      << "one configuration object under both keys";
  // Covers absent and empty names, which fall back to "default", both literal values, and GEMINI's
  // value read from the member itself.
  for (const std::optional<std::string>& name :
       std::vector<std::optional<std::string>>{std::nullopt, "", "default", "gemini",
                                               std::string(AudioTranscriptPreset::GEMINI.value())}) {
    SCOPED_TRACE(name.value_or("(absent)"));
    // Each call builds a fresh invoker and prompt builder; only the key "k" is supplied.
    const auto parts = preset::get_preset_audio_to_transcript(name, vexo::Kwargs{{"api_key", "k"}});
    EXPECT_EQ(parts.prompt_builder->system_template(), preset::DEFAULT_SYSTEM_PROMPT);
    EXPECT_EQ(parts.prompt_builder->user_template(), preset::DEFAULT_USER_PROMPT);
    EXPECT_TRUE(parts.prompt_builder->prompt_key_set().empty());
    EXPECT_EQ(parts.lm_invoker->model_id().provider, "google");
    EXPECT_EQ(parts.lm_invoker->model_name(), "gemini-3.1-flash-lite");
    // Pointer equality holds because response_schema() hands out one static object.
    EXPECT_EQ(parts.lm_invoker->response_schema(), AudioTranscripts::response_schema());
    EXPECT_TRUE(parts.lm_invoker->output_analytics());
    EXPECT_EQ(parts.lm_invoker->retry_config(), vexo_core::RetryConfig{}) << "the preset adds no retry settings";
  }
}

TEST(AudioTranscriptPresetTest, PromptsAreTheTwentyLinesAndTheOneLine) {
  const auto lines = lines_of(preset::DEFAULT_SYSTEM_PROMPT);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_TRUE(preset::DEFAULT_SYSTEM_PROMPT.ends_with("preserve original meaning.\n"));
  EXPECT_EQ(lines[0], "You are a transcription assistant.");
  for (int empty : {1, 3, 11}) EXPECT_EQ(lines[empty], "") << empty;
  EXPECT_EQ(lines[8].substr(0, 6), "  begi");
  EXPECT_EQ(lines[14], "2. Start a new segment on speaker change, using \"Speaker N:\".");
  EXPECT_EQ(lines[15],
            "3. For non-speech (silence, music, noise, visuals), add a segment starting with \"Non-speech:\", "
            "set lang_id=null.");
  EXPECT_EQ(lines[16], "4. If audio is unclear, mark it with \"[inaudible]\" or \"[crosstalk]\".");
  EXPECT_EQ(preset::DEFAULT_USER_PROMPT, "Please transcribe the audio from the attached media file.");
  const vexo::Value& schema = AudioTranscripts::response_schema()->json_schema;
  EXPECT_EQ(AudioTranscripts::response_schema()->name, "AudioTranscripts");
  EXPECT_EQ(schema.as_map().get("required", nullptr), (vexo::Value(vexo::List{"audio_transcripts"})));
}

TEST(AudioTranscriptPresetTest, AnUnknownPresetIsRefusedFirst) {
  // "GEMINI" is the member's name, not its value, so it is refused just like "Gemini" and
  // "whisper".
  for (const char* name : {"Gemini", "GEMINI", "whisper"}) {
    SCOPED_TRACE(name);
    try {
      // The invoker settings would fail too; the preset name is checked first.
      preset::get_preset_audio_to_transcript(name, vexo::Kwargs{{"model_id", "nonsense"}});
      ADD_FAILURE() << "no error";
    } catch (const exceptions::ComponentConfigError& e) {
      // The message is composed from the component, the parameter "preset_name" and the next step
      // listing the values.
      EXPECT_EQ(e.message(),
                "Audio transcription preset needs a valid preset_name. Use one of the AudioTranscriptPreset "
                "values: default or gemini.");
      EXPECT_EQ(e.debug_info.get("stage", nullptr), vexo::Value("configure"));
    }
  }
}

TEST(AudioTranscriptPresetTest, ModelIdentifierCredentialsAndConfigFollowTheirPrecedence) {
  // The outer scope keeps the variable cleared for the whole test; the inner scope below sets it
  // only until its block ends.
  ScopedEnv env({{preset::MODEL_ID_ENV, nullptr}});
  // The environment is read at every call; a model_id entry wins over it.
  {
    ScopedEnv set({{preset::MODEL_ID_ENV, "google/gemini-from-env"}});
    EXPECT_EQ(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "k"}})
                  .lm_invoker->model_name(),
              "gemini-from-env");
    EXPECT_EQ(preset::get_preset_audio_to_transcript(
                  "default", vexo::Kwargs{{"api_key", "k"}, {"model_id", "google/gemini-given"}})
                  .lm_invoker->model_name(),
              "gemini-given");
  }
  // The inner scope has ended and the variable is cleared again, so the preset's model id returns.
  EXPECT_EQ(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "k"}}).lm_invoker->model_name(),
            "gemini-3.1-flash-lite");

  // "credentials" wins over "api_key"; neither reaches the config (which
  // would refuse them).
  EXPECT_EQ(api_key_of(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "from-api-key"}})),
            "from-api-key");
  EXPECT_EQ(api_key_of(preset::get_preset_audio_to_transcript(
                "default", vexo::Kwargs{{"api_key", "from-api-key"}, {"credentials", "from-credentials"}})),
            "from-credentials");

  // A top-level entry wins over the nested config, which wins over the preset.
  auto nested = std::make_shared<vexo_inference::ResponseSchema>(vexo_inference::ResponseSchema{.name = "Nested"});
  auto top = std::make_shared<vexo_inference::ResponseSchema>(vexo_inference::ResponseSchema{.name = "Top"});
  // Both nested entries override what the preset would add: the "Nested" schema and
  // output_analytics false.
  const vexo::Map config{{"response_schema", vexo_inference::ResponseSchema::to_value(nested)},
                         {"output_analytics", false}};
  // "retry_config" is not one of the popped keys, so it is copied into the invoker config as a
  // top-level entry.
  const vexo::Kwargs kwargs{{"api_key", "k"},
                            {"config", config},
                            {"retry_config", vexo::Map{{"timeout", 12}}}};
  // A snapshot used at the end to show that two factory calls left the caller's keywords, nested
  // config included, unchanged.
  const vexo::Kwargs before = kwargs;
  auto parts = preset::get_preset_audio_to_transcript("gemini", kwargs);
  EXPECT_EQ(parts.lm_invoker->response_schema(), nested);
  EXPECT_FALSE(parts.lm_invoker->output_analytics());
  EXPECT_EQ(parts.lm_invoker->retry_config().timeout, 12) << "a top-level retry_config lands in config";
  vexo::Kwargs with_top = kwargs;
  // A top-level "response_schema" replaces the nested one in the built config.
  with_top.set("response_schema", vexo_inference::ResponseSchema::to_value(top));
  EXPECT_EQ(preset::get_preset_audio_to_transcript("gemini", with_top).lm_invoker->response_schema(), top);
  EXPECT_EQ(kwargs, before) << "the caller's mappings, nested config included, are unchanged";

  // Passed straight through to PromptBuilder, which keeps the defaults.
  const vexo::Kwargs builder_kwargs{{"key_defaults", vexo::Map{{"topic", "x"}}}};
  EXPECT_EQ(preset::get_preset_audio_to_transcript("gemini", kwargs, builder_kwargs).prompt_builder->key_defaults(),
            (vexo::Map{{"topic", "x"}}));
}

TEST(AudioTranscriptPresetTest, FailuresOfTheInvokerAndPromptBuilder) {
  // Cleared so only the keywords in each case decide the model id.
  ScopedEnv env({{preset::MODEL_ID_ENV, nullptr}});
  // Plain value errors of the invoker factory: a configuration error without
  // a cause or any of their text.
  for (const vexo::Kwargs& kwargs : std::vector<vexo::Kwargs>{
           {{"model_id", "gpt-4o"}},
           {{"model_id", "anthropic/claude"}, {"api_key", "k"}},
           {{"credentials", vexo::Map{{"type", "authorized_user"}}}}}) {
    // Each keyword set makes the invoker factory raise a plain value error, which must come back
    // as the same configuration error.
    try {
      preset::get_preset_audio_to_transcript("default", kwargs);
      ADD_FAILURE() << "no error";
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(e.message(),
                "Audio transcription preset needs a valid lm_invoker_kwargs. Use a model_id of the form "
                "provider/model-name with a supported provider, and provide that provider's API key.");
      // No cause, because the factory throws after its catch handler has finished.
      EXPECT_FALSE(e.cause());
    }
  }
  {
    // An empty variable is still used as the model id, so building fails instead of falling back
    // to the preset's model.
    ScopedEnv empty({{preset::MODEL_ID_ENV, ""}});
    EXPECT_THROW(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "k"}}),
                 exceptions::ComponentConfigError)
        << "an empty variable is used as set";
  }
  // Other failures pass unchanged.
  EXPECT_THROW(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"credentials", "/no/such/key.json"}}),
               vexo_core::FileNotFoundError);
  // The config value 3 is neither a mapping nor a list, so config_copy raises a TypeError that
  // passes through unchanged.
  EXPECT_THROW(preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "k"}, {"config", 3}}),
               vexo_core::TypeError);
  // "system_template" is already set by the factory; repeating it makes PromptBuilder raise a
  // TypeError whose text names the keyword.
  try {
    preset::get_preset_audio_to_transcript("default", vexo::Kwargs{{"api_key", "k"}},
                                           vexo::Kwargs{{"system_template", "mine"}});
    ADD_FAILURE() << "no error";
  } catch (const vexo_core::TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("system_template"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
