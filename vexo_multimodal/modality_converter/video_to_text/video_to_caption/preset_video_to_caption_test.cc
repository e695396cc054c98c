// The video caption preset and LMBasedVideoToCaption::from_preset, without a
// model call: model choice, invoker settings, names, the caller's mappings and
// the failures of preset building.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/modality_converter/video_to_text.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
namespace preset = preset_video_to_caption;
using vexo::testing::ScopedEnv;

// Preset building without the frame sampler: the invoker and prompt parts.
class VideoCaptionPresetTest : public ::testing::Test {
 protected:
  // Sets a test API key so the Google invoker can be built, and unsets the model override so each
  // test starts from DEFAULT_MODEL_ID.
  ScopedEnv env_{{"GOOGLE_API_KEY", "g-test-key"}, {preset::MODEL_ID_ENV, nullptr}};
  // Keeps GStreamer off for the whole test, so the preset yields no transform chain.
  media_toolkit::ScopedGstUnavailableForTesting no_gst_;
};

TEST_F(VideoCaptionPresetTest, DefaultsAndTheModelIdentifierChoice) {
  auto captioner = LMBasedVideoToCaption::from_preset();
  const auto& invoker = *captioner->lm_request_processor->lm_invoker;
  // The "google/" prefix selects the invoker class and is not part of the reported model name.
  EXPECT_EQ(invoker.class_name(), "GoogleLMInvoker");
  EXPECT_EQ(invoker.model_name(), "gemini-2.5-flash");
  EXPECT_EQ(invoker.retry_config(), (vexo_core::RetryConfig{.timeout = 60}));
  EXPECT_EQ(invoker.output_transformer(), "json");
  EXPECT_FALSE(captioner->transform) << "no chain without GStreamer";
  EXPECT_TRUE(captioner->denormalize_time());
  // from_preset also sets the captioner's own settings: the denormalization post-processor is on
  // and two retries are allowed.
  EXPECT_EQ(captioner->max_retries, 2);
  const auto& builder = *captioner->lm_request_processor->prompt_builder;
  EXPECT_EQ(builder.system_template(), preset::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(builder.user_template(), preset::DEFAULT_USER_PROMPT);
  // The key set is the union of the variables in both preset templates.
  EXPECT_EQ(builder.prompt_key_set(),
            (std::set<std::string>{"domain_knowledge", "filename", "language", "media_metadata",
                                   "number_of_captions", "text_context", "text_one_liner"}));

  struct Case {
    std::string label;
    const char* env;
    vexo::Value model_id;  // null: not given
    std::string expected;
  };
  // With an empty environment value, the model falls back to the constant. An empty caller
  // model_id counts as absent and takes the environment's model. A non-empty caller model_id beats
  // the environment.
  const Case cases[] = {
      {"environment", "google/gemini-2.0-pro", nullptr, "gemini-2.0-pro"},
      {"empty environment", "", nullptr, "gemini-2.5-flash"},
      {"empty model id", "google/gemini-2.0-pro", "", "gemini-2.0-pro"},
      {"caller's model id wins", "google/gemini-2.0-pro", "google/gemini-1.5-pro", "gemini-1.5-pro"},
  };
  for (const Case& c : cases) {
    // Scoped to each iteration, so every case sees only its own environment value.
    ScopedEnv env({{preset::MODEL_ID_ENV, c.env}});
    vexo::Kwargs kwargs;
    // A null model_id in a case means the key is left out entirely; the check after the loop
    // covers an explicit null.
    if (!c.model_id.is_null()) kwargs.set("model_id", c.model_id);
    auto built = LMBasedVideoToCaption::from_preset("default", kwargs);
    EXPECT_EQ(built->lm_request_processor->lm_invoker->model_name(), c.expected) << c.label;
  }
  // An explicit null model_id is replaced just like a missing one, and a null preset name selects
  // the default preset.
  EXPECT_EQ(LMBasedVideoToCaption::from_preset(std::nullopt, vexo::Kwargs{{"model_id", nullptr}})
                ->lm_request_processor->lm_invoker->model_name(),
            "gemini-2.5-flash")
      << "no name is the default preset";
}

TEST_F(VideoCaptionPresetTest, ConfigIsCompletedOnACopyOfTheCallersMappings) {
  const vexo::Kwargs own_config{
      {"model_id", "google/gemini-2.5-flash"},
      {"config", vexo::Map{{"default_hyperparameters", vexo::Map{{"temperature", 0.2}}}}},
      {"output_transformer", "json"}};
  const vexo::Kwargs empty_config{{"config", vexo::Map{}}};
  // Two shapes go through the same checks: a full caller config and an empty one that the preset
  // fills in.
  for (const vexo::Kwargs& given : {own_config, empty_config}) {
    const vexo::Kwargs before = given;
    auto parts = preset::get_preset_video_to_caption("default", given);
    // Comparing against a snapshot taken before the call catches any write to the caller's
    // mapping.
    EXPECT_EQ(given, before) << "never written";
    EXPECT_EQ(parts.lm_invoker->output_transformer(), "json");
    // The empty config gets the preset's 60 s timeout. The non-empty one has no retry_config and
    // keeps the invoker's own timeout, which this test expects to be 30.
    EXPECT_EQ(parts.lm_invoker->retry_config().timeout, given.at("config").as_map().empty() ? 60 : 30)
        << "a caller's own config gets no preset retry settings";
  }
  // get_preset_video_to_caption is called directly here, so the TypeError for a config that is not
  // a mapping arrives unwrapped.
  try {
    preset::get_preset_video_to_caption("default", vexo::Kwargs{{"config", "not a mapping"}});
    FAIL();
  } catch (const vexo_core::TypeError&) {
  }
}

TEST_F(VideoCaptionPresetTest, BuildingFailuresBecomeConfigurationErrors) {
  struct Case {
    std::string label;
    std::optional<std::string> name;
    vexo::Kwargs invoker;
    vexo::Kwargs builder;
    vexo::Kwargs captioner;
    std::string message;
    std::string parameter;
  };
  const std::string preset_name = "Video caption preset factory needs a valid preset_name. Use \"default\".";
  const std::string guidance =
      "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider "
      "settings, and prompt builder options, then create the captioner again.";
  // The name cases fail in the preset itself. The provider, transformer and template cases all
  // report the same guidance with the parameter "LM invoker configuration". A bad captioner
  // keyword reports its own parameter.
  const Case cases[] = {
      {"capitalised name", "Default", {}, {}, {}, preset_name, "preset_name"},
      {"trailing blank", "default ", {}, {}, {}, preset_name, "preset_name"},
      {"empty name", "", {}, {}, {}, preset_name, "preset_name"},
      {"unknown provider", "default", {{"model_id", "nosuch/model"}}, {}, {}, guidance,
       "LM invoker configuration"},
      {"unknown transformer", "default", {{"output_transformer", "xml"}}, {}, {}, guidance,
       "LM invoker configuration"},
      {"template replaced", "default", {}, {{"system_template", "x"}}, {}, guidance,
       "LM invoker configuration"},
      {"max_retries 0", "default", {}, {}, {{"max_retries", 0}},
       "LM-based video captioner needs a valid max_retries. Set max_retries to at least 1.",
       "max_retries"},
  };
  for (const Case& c : cases) {
    try {
      LMBasedVideoToCaption::from_preset(c.name, c.invoker, c.builder, c.captioner);
      // ADD_FAILURE rather than FAIL, so the remaining cases still run after a case that does not
      // throw.
      ADD_FAILURE() << c.label;
    } catch (const mm::ComponentConfigError& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
      EXPECT_EQ(e.debug_info.at("parameter"), c.parameter) << c.label;
      // Every wrapped failure carries the from_preset operation and the configure stage, whatever
      // its origin.
      EXPECT_EQ(e.debug_info.at("operation"), "modality_converter.from_preset") << c.label;
      EXPECT_EQ(e.debug_info.at("stage"), "configure") << c.label;
    }
  }
}

TEST_F(VideoCaptionPresetTest, CallerKeywordsReplaceThePresetsParts) {
  // Captioner keywords override what the preset built: an empty transform list, four retries and
  // denormalization off.
  auto captioner = LMBasedVideoToCaption::from_preset(
      "default", std::nullopt, std::nullopt,
      {{"transform", vexo::List{}}, {"max_retries", 4}, {"denormalize_time", false}});
  // An empty list gives a chain that is present but empty, which is distinct from nullopt.
  ASSERT_TRUE(captioner->transform);
  EXPECT_TRUE(captioner->transform->empty());
  EXPECT_EQ(captioner->max_retries, 4);
  EXPECT_FALSE(captioner->denormalize_time());

  auto builder = std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.user_template = "{filename}"});
  auto replaced = LMBasedVideoToCaption::from_preset(
      "default", std::nullopt, std::nullopt,
      {{"prompt_builder", vexo_inference::PromptBuilder::to_value(builder)}});
  // Pointer equality shows the caller's own builder object is used.
  EXPECT_EQ(replaced->lm_request_processor->prompt_builder, builder);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
