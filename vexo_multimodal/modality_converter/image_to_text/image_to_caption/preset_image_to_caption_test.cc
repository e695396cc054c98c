// The image caption presets: table, prompts, model and retry defaults, and
// the caller's mappings left alone.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter::preset_image_to_caption {
namespace {

using Keys = std::set<std::string>;

const Keys kUserKeys = {"text_one_liner", "text_context", "filename", "media_metadata",
                        "domain_knowledge"};

// Takes the set by value, so each call returns a new union of the given system-prompt keys and
// kUserKeys. For example, {"number_of_captions", "language"} grows to seven keys.
Keys with_user_keys(Keys keys) {
  keys.insert(kUserKeys.begin(), kUserKeys.end());
  return keys;
}

// The invoker kwargs that every get_preset_image_to_caption call here starts from. Only
// credentials are given, so the model identifier comes from the preset or the environment.
vexo::Kwargs credentials() { return {{"credentials", "test-key"}}; }

// Checks the table order, the kind of each formatter, each preset's prompt variables, and that
// formatter objects are distinct across presets but shared across builds of one preset.
TEST(PresetConfig, FourPresetsWithTheirOwnFormatterObjects) {
  const auto& config = PRESET_CONFIG();
  ASSERT_EQ(config.size(), 4u);
  // The rows follow PRESET_CONFIG's declaration order, so index i pairs a row with a table entry.
  // `structured` says whether that entry's formatter must be a StructuredCaptionOutputFormatter.
  const struct {
    ImageCaptionPreset preset;
    bool structured;
    Keys keys;
  } want[] = {
      {ImageCaptionPreset::DEFAULT, false, with_user_keys({"number_of_captions", "language"})},
      {ImageCaptionPreset::STRUCTURED, true, with_user_keys({"output_schema", "schema_description"})},
      {ImageCaptionPreset::ORVANE_ENG_SVLM, true, {}},
      {ImageCaptionPreset::KEYFRAME_CAPTIONING, false,
       with_user_keys({"number_of_captions", "language"})},
  };
  // The formatter addresses are collected here. Four distinct addresses at the end show that no
  // two presets share a formatter object.
  std::set<const void*> formatters;
  for (std::size_t i = 0; i < config.size(); ++i) {
    const auto& [preset, entry] = config[i];
    EXPECT_EQ(preset, want[i].preset);
    // dynamic_cast yields non-null only when the formatter is a StructuredCaptionOutputFormatter
    // or derives from one.
    const bool structured =
        dynamic_cast<const StructuredCaptionOutputFormatter*>(entry.formatter.get()) != nullptr;
    EXPECT_EQ(structured, want[i].structured) << preset;
    formatters.insert(entry.formatter.get());
    // The builder is made from the preset's value text. Its key set must be the union of the
    // variables of both of its templates.
    EXPECT_EQ(create_preset_prompt_builder(preset.str())->prompt_key_set(), want[i].keys) << preset;
  }
  EXPECT_EQ(formatters.size(), 4u);
  // Two separate builds of one preset return the same formatter pointer, so the formatter is made
  // once per preset, not once per call.
  EXPECT_EQ(get_preset_image_to_caption("structured", credentials()).formatter,
            get_preset_image_to_caption("structured", credentials()).formatter);
  // rfind from position 0 works as a prefix test: it returns 0 only when model_id starts with that
  // text.
  EXPECT_EQ(config[2].second.model_id.rfind("openai-chat-completions/https://", 0), 0u);
  EXPECT_TRUE(config[2].second.model_id.ends_with("/api/v1:qwen/qwen-2.5-vl-7b-instruct"));
}

TEST(PresetPrompts, TemplatesRenderTheRequestedAnswerFormat) {
  for (std::string_view t : {DEFAULT_SYSTEM_PROMPT, KEYFRAME_CAPTIONING_SYSTEM_PROMPT,
                             DEFAULT_USER_PROMPT, STRUCTURED_CAPTION_SYSTEM_PROMPT,
                             ORVANE_ENG_SVLM_USER_PROMPT}) {
    // Every template listed here starts and ends with a newline; the ORVANE system prompt is
    // checked separately below.
    EXPECT_TRUE(t.starts_with("\n") && t.ends_with("\n")) << t;
  }
  EXPECT_EQ(ORVANE_ENG_SVLM_SYSTEM_PROMPT, "You are a helpful assistant");
  // The raw default system template. Doubled braces around the JSON example are escaped literal
  // braces; the single-braced names are its two variables.
  const std::string default_system =
      "\n    <INSTRUCTIONS>\n    Create {number_of_captions} captions in {language}.\n"
      "    You will be given several images.\n    The main image is the one that needs captions.\n"
      "    The other images are used as context.\n"
      "    Make sure every name or technical term remains in its original language in the "
      "context.\n\n    <OUTPUT_FORMAT>\n"
      "    Provide the captions in JSON format without any additions:\n    ```\n    {{\n"
      "    \"captions\": [\n        \"<caption_1>\",\n        \"<caption_2>\",\n"
      "        \"<caption_3>\",\n        ...\n    ]\n    }}\n    </OUTPUT_FORMAT>\n"
      "    </INSTRUCTIONS>\n";
  EXPECT_EQ(DEFAULT_SYSTEM_PROMPT, default_system);
  std::string keyframe = default_system;
  // The keyframe template is the default one with only the sentences between "    You will" and "
  // Make sure" replaced. The first find gives the start of that span, and the difference of the
  // two finds gives its length.
  keyframe.replace(keyframe.find("    You will"), keyframe.find("    Make sure") - keyframe.find("    You will"),
                   "    You will be given a sequence of keyframes extracted from a video chunk.\n"
                   "    The main image is the last keyframe that needs captions.\n"
                   "    The other images are previous keyframes in chronological order and are "
                   "used as context.\n");
  EXPECT_EQ(KEYFRAME_CAPTIONING_SYSTEM_PROMPT, keyframe);

  // A nullopt preset name selects "default". All seven variables are filled; message 0 is the
  // rendered system prompt and message 1 the user prompt.
  const auto messages = create_preset_prompt_builder(std::nullopt)
                            ->format({{"number_of_captions", 3},
                                      {"language", "English"},
                                      {"text_one_liner", "t"},
                                      {"text_context", "c"},
                                      {"filename", "f.png"},
                                      {"media_metadata", vexo::Map{}},
                                      {"domain_knowledge", "d"}});
  const std::string system = messages.at(0).text();
  EXPECT_NE(system.find("    Create 3 captions in English.\n"), std::string::npos);
  // After rendering, the doubled braces of the template appear as single literal braces.
  EXPECT_NE(system.find("    ```\n    {\n    \"captions\": [\n        \"<caption_1>\",\n"),
            std::string::npos);
  EXPECT_NE(system.find("    ]\n    }\n    </OUTPUT_FORMAT>"), std::string::npos);
  // A second ``` after the first one is not found, so the rendered prompt holds only the one fence
  // marker the template has.
  EXPECT_EQ(system.find("```", system.find("```") + 3), std::string::npos) << "fence left open";
  // The blank line in front of <OUTPUT_FORMAT> survives rendering.
  EXPECT_NE(system.find("\n\n    <OUTPUT_FORMAT>"), std::string::npos);
  // The empty Map given as media_metadata renders as {}.
  EXPECT_EQ(messages.at(1).text(),
            "\n    <INPUT_STRUCTURE>\n    Title: t\n    Content: c\n    Main Image Filename: "
            "f.png\n    Metadata: {}\n    Injected Domain Knowledge: d\n    </INPUT_STRUCTURE>\n");

  const auto structured = create_preset_prompt_builder("structured");
  EXPECT_EQ(structured->system_template(), STRUCTURED_CAPTION_SYSTEM_PROMPT);
  EXPECT_EQ(structured->user_template(), DEFAULT_USER_PROMPT);
}

TEST(PresetLookup, RefusesNamesOutsideTheTable) {
  // Each name differs from a member's value only in case or separator. Lookup matches the value
  // text exactly, so all four are refused, "DEFAULT" (a member name) included.
  for (const std::string name : {"DEFAULT", "Structured", "orvane_eng_svlm", "keyframe-captioning"}) {
    // Both entry points run for each name. Each must throw ValueError whose message ends with the
    // exact text given.
    for (const auto& call : {std::function<void()>([&] { create_preset_prompt_builder(name); }),
                             std::function<void()>([&] {
                               get_preset_image_to_caption(name, credentials());
                             })}) {
      try {
        call();
        // Reached only when the call returned without throwing.
        ADD_FAILURE() << name;
      } catch (const vexo_core::ValueError& e) {
        EXPECT_EQ(e.message(), "Invalid preset name: " + name);
      }
    }
  }
  // An empty name counts as absent and selects the default preset.
  EXPECT_EQ(create_preset_prompt_builder("")->system_template(), DEFAULT_SYSTEM_PROMPT);
}

TEST(PresetModel, EnvironmentThenCallerModelIdentifier) {
  {
    // A nullptr value unsets the variable for this block only. The default preset's
    // "google/gemini-2.5-flash" then yields the model name "gemini-2.5-flash".
    vexo::testing::ScopedEnv env({{MODEL_ID_ENV, nullptr}});
    EXPECT_EQ(get_preset_image_to_caption("default", credentials()).lm_invoker->model_name(),
              "gemini-2.5-flash");
  }
  // The model name the invoker reports is the part after the last colon, here "env-vlm".
  vexo::testing::ScopedEnv env({{MODEL_ID_ENV, "openai-compatible/http://127.0.0.1:9/v1:env-vlm"}});
  // Every member, not only "default", takes the environment's model identifier.
  for (const ImageCaptionPreset& preset : ImageCaptionPreset::members()) {
    EXPECT_EQ(get_preset_image_to_caption(preset.str(), credentials()).lm_invoker->model_name(),
              "env-vlm")
        << preset;
  }
  // A caller's model_id wins over the environment variable, which is still set at this point.
  vexo::Kwargs given = credentials();
  given.set("model_id", "openai-compatible/http://127.0.0.1:9/v1:given-vlm");
  EXPECT_EQ(get_preset_image_to_caption("default", given).lm_invoker->model_name(), "given-vlm");

  // A variable that is set but empty still counts as set. The empty identifier replaces the
  // preset's model, and the invoker factory refuses it with ValueError.
  vexo::testing::ScopedEnv empty({{MODEL_ID_ENV, ""}});
  EXPECT_THROW(get_preset_image_to_caption("default", credentials()), vexo_core::ValueError)
      << "an empty identifier reaches the invoker factory";
}

TEST(PresetRetry, FillsTheDefaultOnACopyAndKeepsAGivenOne) {
  // kDefault equals DEFAULT_RETRY_TIMEOUT_SECONDS and DEFAULT_MAX_RETRIES. kGiven differs in both
  // fields, so keeping a given value is distinguishable from filling in the default.
  const vexo_core::RetryConfig kDefault{.timeout = 300, .max_retries = 3};
  const vexo_core::RetryConfig kGiven{.timeout = 7, .max_retries = 1};
  // The cases are: no config, a null retry_config, an empty retry_config mapping, a given
  // retry_config, and a config holding only an unrelated key. Only the given retry_config
  // survives; every other case ends with the defaults.
  const struct {
    vexo::Map config;
    vexo_core::RetryConfig want;
  } cases[] = {
      {{}, kDefault},
      {{{"retry_config", vexo::Value()}}, kDefault},
      {{{"retry_config", vexo::Map{}}}, kDefault},
      {{{"retry_config", vexo_core::RetryConfig::to_value(kGiven)}}, kGiven},
      {{{"base_url", "http://127.0.0.1:9"}}, kDefault},
  };
  for (const auto& c : cases) {
    vexo::Kwargs kwargs = credentials();
    // An empty case map means no "config" key is passed at all.
    if (!c.config.empty()) kwargs.set("config", c.config);
    const vexo::Kwargs before = kwargs;
    // A nullopt preset name builds the default preset.
    const auto parts = get_preset_image_to_caption(std::nullopt, kwargs);
    EXPECT_EQ(parts.lm_invoker->retry_config(), c.want);
    // Equality with the snapshot taken before the call shows the function filled model_id and
    // retry_config on a copy only.
    EXPECT_EQ(kwargs, before) << "the caller's mapping is not changed";
  }
  vexo::Kwargs bad = credentials();
  // A text "config" instead of a mapping is refused with TypeError.
  bad.set("config", "retries=3");
  EXPECT_THROW(get_preset_image_to_caption("default", bad), vexo_core::TypeError);
}

TEST(PresetPromptBuilder, TakesFurtherOptionsButNotTheTemplates) {
  // Prompt builder kwargs other than the templates are passed on; here key_defaults reaches the
  // built PromptBuilder.
  const auto parts = get_preset_image_to_caption(
      "default", credentials(), vexo::Kwargs{{"key_defaults", vexo::Map{{"language", "English"}}}});
  EXPECT_EQ(parts.prompt_builder->key_defaults().at("language"), vexo::Value("English"));
  // A system_template would be given twice, once by the preset and once by the caller, so the call
  // throws TypeError.
  EXPECT_THROW(get_preset_image_to_caption("default", credentials(),
                                           vexo::Kwargs{{"system_template", "x"}}),
               vexo_core::TypeError);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::preset_image_to_caption
