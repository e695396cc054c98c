// The hybrid presets: preset names, ignored option mappings, the captioner's
// model default, the transcriber build and its error translation.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/preset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using utils::testing::thrown;
namespace mm = vexo_multimodal::exceptions;

// Rethrows the held exception and returns a pointer to it when it is an E, or null when it is
// another type or `e` is empty. This lets one captured failure be checked against several types in
// turn.
template <class E>
const E* as(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const E& held) {
    return &held;
  } catch (...) {
  }
  return nullptr;
}

// Sets (or, with null, unsets) the two variables and reads them again as a
// first use would; on exit restores both and reads them again.
class ModelEnvironment {
 public:
  // Both variables go into one ScopedEnv. A null value unsets its variable. The reload then makes
  // the preset cache these values, just as a first use would.
  ModelEnvironment(const char* captioning, const char* transcriber) {
    env_.emplace(std::initializer_list<std::pair<const char*, const char*>>{
        {"DEFAULT_VIDEO_CAPTIONING_MODEL_ID", captioning},
        {"DEFAULT_TRANSCRIBER_MODEL_ID", transcriber}});
    preset_detail::reload_environment_for_testing();
  }
  // The environment is restored before the reload. If the reload ran first, the cache would keep
  // this test's values for the tests that follow.
  ~ModelEnvironment() {
    env_.reset();
    preset_detail::reload_environment_for_testing();
  }

 private:
  // Held in an optional so the destructor can restore the environment at a chosen point, ahead of
  // the second reload.
  std::optional<vexo::testing::ScopedEnv> env_;
};

// The configuration-stage entries every preset error carries.
void expect_configure_stage(const vexo::Map& debug_info) {
  EXPECT_EQ(debug_info.get("stage", {}), vexo::Value("configure"));
  EXPECT_EQ(debug_info.get("modality", {}), vexo::Value("video"));
}

// Captures the preset module's own logger, so `warnings()` returns only the messages that the
// preset function logged during the test.
struct PresetTest : ::testing::Test {
  vexo_testing::ScopedLogCapture capture{vexo_core::LoggerManager().get_logger(
      "vexo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption."
      "preset")};
  std::vector<std::string> warnings() { return capture.handler().messages(); }
};

// A transcriber mapping with a valid provider/model identifier, a key and a local base URL. The
// Orvane test and the from_preset test both reuse it.
const vexo::Kwargs WHISPER{{"model_id", "openai/whisper-1"},
                           {"api_key", "sk-secret-value"},
                           {"base_url", "http://127.0.0.1:9/v1"}};

// Four names must be refused: null, the right name in capitals, the right name with a leading
// space, and a pipeline mode rather than a preset. Matching is exact. The error has no cause and
// nothing is logged.
TEST_F(PresetTest, UnknownNamesListThePresets) {
  for (const vexo::Value& name : {vexo::Value(), vexo::Value("E2E_LM_ONLY"), vexo::Value(" e2e_lm_only"),
                                  vexo::Value("direct_lm_caption")}) {
    const auto error = thrown([&] { get_preset_hybrid_video_to_caption(name); });
    ASSERT_TRUE(as<mm::ComponentConfigError>(error)) << vexo::repr(name);
    EXPECT_STREQ(as<mm::ComponentConfigError>(error)->what(),
                 "Hybrid video caption preset factory needs a valid preset_name. Use e2e_lm_only, "
                 "e2e_audio_driven, or orvane_e2e_audio_driven.");
    expect_configure_stage(as<mm::ComponentConfigError>(error)->debug_info);
    EXPECT_FALSE(as<mm::ComponentConfigError>(error)->cause());
  }
  EXPECT_TRUE(warnings().empty());
}

// The environment supplies only the captioning model. The empty image_captioner_kwargs counts as
// not given, so no warning names it. The invalid transcriber model_id is never parsed; it is only
// named in a warning.
TEST_F(PresetTest, LmOnlyBuildsTheVideoCaptionerAndNamesWhatItIgnores) {
  ModelEnvironment env("google/gemini-2.0-pro", nullptr);
  const vexo::Kwargs config = get_preset_hybrid_video_to_caption(
      HybridPreset::E2E_LM_ONLY,
      {.image_captioner_kwargs = vexo::Kwargs{},
       .transcriber_kwargs = vexo::Kwargs{{"model_id", "not a model id"}}});
  // Only the two keys of the lm-only preset are present. The other component keys are not set to
  // null here, unlike the audio-driven result.
  ASSERT_EQ(config.size(), 2u);
  EXPECT_EQ(config.at("pipeline_mode"), vexo::Value("direct_lm_caption"));
  const auto captioner = config.at("video_captioner").object_as<BaseVideoToCaption>();
  auto* lm = dynamic_cast<LMBasedVideoToCaption*>(captioner.get());
  ASSERT_NE(lm, nullptr);
  // The invoker's model name drops the provider prefix of the identifier ("google/" here).
  EXPECT_EQ(lm->lm_request_processor->lm_invoker->model_name(), "gemini-2.0-pro");
  EXPECT_THAT(warnings(), ElementsAre("Preset 'e2e_lm_only' ignores `transcriber_kwargs`."));

  // lm_invoker_kwargs given without a model: the environment is not consulted
  // by this preset, the video caption preset falls back on its own.
  const vexo::Kwargs own = get_preset_hybrid_video_to_caption(
      "e2e_lm_only", {.video_captioner_kwargs = vexo::Kwargs{{"lm_invoker_kwargs", vexo::Map{
                                                                 {"model_id", "google/gemini-1.5-pro"}}}}});
  // With a model given in lm_invoker_kwargs, that model is used instead of the environment's
  // default.
  auto* chosen = dynamic_cast<LMBasedVideoToCaption*>(
      own.at("video_captioner").object_as<BaseVideoToCaption>().get());
  EXPECT_EQ(chosen->lm_request_processor->lm_invoker->model_name(), "gemini-1.5-pro");

  // Both the preset and the caller supply preset_name to the video caption preset. The collision
  // surfaces as a raw TypeError that is not a BaseError, so it was not translated.
  const auto twice = thrown([] {
    get_preset_hybrid_video_to_caption(
        "e2e_lm_only", {.video_captioner_kwargs = vexo::Kwargs{{"preset_name", "default"}}});
  });
  ASSERT_TRUE(as<vexo_core::TypeError>(twice));
  EXPECT_FALSE(as<vexo_core::BaseError>(twice)) << "left untranslated";
  EXPECT_THAT(as<vexo_core::TypeError>(twice)->what(),
              HasSubstr("got multiple values for keyword argument 'preset_name'"));
}

// The transcriber's model identifier comes from the options, or else from the value cached at the
// first read of the environment.
TEST_F(PresetTest, AudioDrivenModelIdentifierComesFromTheOptionsOrTheFirstRead) {
  {
    ModelEnvironment env(nullptr, nullptr);
    // This is set after the reload, so the cached value stays unset and the preset still reports a
    // missing identifier.
    setenv("DEFAULT_TRANSCRIBER_MODEL_ID", "openai/whisper-1", 1);  // set after the first read
    // A missing model_id and an empty one both count as absent.
    for (const vexo::Kwargs& options : {vexo::Kwargs{}, vexo::Kwargs{{"model_id", ""}}}) {
      const auto error = thrown([&] {
        get_preset_hybrid_video_to_caption("e2e_audio_driven", {.transcriber_kwargs = options});
      });
      ASSERT_TRUE(as<mm::ComponentConfigError>(error));
      EXPECT_STREQ(as<mm::ComponentConfigError>(error)->what(),
                   "Hybrid video caption preset factory needs a valid transcriber_kwargs.model_id. "
                   "Pass transcriber_kwargs={\"model_id\": ...} or set DEFAULT_TRANSCRIBER_MODEL_ID.");
      EXPECT_FALSE(as<mm::ComponentConfigError>(error)->cause());
    }
  }
  // An empty model_id in the options falls back to the identifier cached from the environment,
  // "openai/whisper-1".
  ModelEnvironment env(nullptr, "openai/whisper-1");
  const vexo::Kwargs config = get_preset_hybrid_video_to_caption(
      "e2e_audio_driven",
      {.video_captioner_kwargs = vexo::Kwargs{{"lm_invoker_kwargs", vexo::Map{}}},
       .transcriber_kwargs = vexo::Kwargs{{"model_id", ""}, {"api_key", "sk-secret-value"},
                                          {"base_url", "http://127.0.0.1:9/v1"}}});
  // The expected map reuses the transcriber entry from the result itself, because only a handle to
  // the built object can compare equal to it.
  EXPECT_EQ(config, (vexo::Kwargs{{"video_captioner", vexo::Value()},
                                  {"image_captioner", vexo::Value()},
                                  {"transcriber", config.at("transcriber")},
                                  {"pipeline_mode", "e2e_comprehensive"}}));
  EXPECT_NE(config.at("transcriber").object_as<BaseAudioToText>(), nullptr);
  // Only the non-empty video_captioner_kwargs is named in the warning. Its contents never appear.
  EXPECT_THAT(warnings(), ElementsAre("Preset 'e2e_audio_driven' ignores `video_captioner_kwargs`."));
}

// Each failure while building the transcriber becomes a ComponentConfigError that keeps its cause.
// Neither the message nor the debug_info may show the api_key.
TEST_F(PresetTest, TranscriberBuildFailuresAreConfigurationErrors) {
  ModelEnvironment env(nullptr, nullptr);
  const struct Case {
    const char* label;
    vexo::Kwargs options;
    // The message text after "needs a valid ": the parameter, then the next step.
    const char* parameter_and_step;
  } cases[] = {
      {"no provider", {{"model_id", "whisper"}},
       "transcriber_kwargs.model_id. Use the provider/model format, such as google/gemini-2.5-flash."},
      {"no transcription approach", {{"model_id", "madeup/model"}},
       "transcriber_kwargs.model_id. Use a model ID from a supported transcription provider."},
      {"fixed keyword given again", {{"model_id", "openai/whisper-1"}, {"approach_type", "asr"}},
       "transcriber_kwargs. Pass only options the selected transcriber accepts, then try again."},
  };
  for (const Case& c : cases) {
    vexo::Kwargs options = c.options;
    // Every case carries an api_key, so the leak check below has a value to look for.
    options.set("api_key", "sk-secret-value");
    const auto error = thrown([&] {
      get_preset_hybrid_video_to_caption("orvane_e2e_audio_driven", {.transcriber_kwargs = options});
    });
    const auto* config = as<mm::ComponentConfigError>(error);
    ASSERT_TRUE(config) << c.label << ": " << vexo::exception_type_name(error);
    EXPECT_EQ(std::string(config->what()),
              std::string("Hybrid video caption preset factory needs a valid ") + c.parameter_and_step)
        << c.label;
    expect_configure_stage(config->debug_info);
    EXPECT_TRUE(config->cause()) << c.label;
    // The message and the repr of debug_info are joined, so one search checks both of them.
    EXPECT_THAT(std::string(config->what()) + vexo::repr(vexo::Value(config->debug_info)),
                ::testing::Not(HasSubstr("sk-secret")))
        << c.label;
  }
}

// The Orvane preset builds a promptable ASR transcriber. Its prompt is a PromptBuilder with the
// client template as the user part and an empty system part.
TEST_F(PresetTest, OrvaneGivesTheTranscriberTheClientPrompt) {
  ModelEnvironment env(nullptr, nullptr);
  const vexo::Kwargs config =
      get_preset_hybrid_video_to_caption("orvane_e2e_audio_driven", {.transcriber_kwargs = WHISPER});
  auto transcriber = config.at("transcriber").object_as<BaseAudioToText>();
  auto* promptable = dynamic_cast<PromptableASRBasedAudioToTranscript*>(transcriber.get());
  ASSERT_NE(promptable, nullptr);
  const auto* builder =
      std::get_if<std::shared_ptr<const vexo_inference::PromptBuilder>>(&promptable->prompt);
  ASSERT_TRUE(builder && *builder);
  EXPECT_EQ((*builder)->user_template(), ORVANE_TRANSCRIBER_PROMPT_TEMPLATE);
  EXPECT_TRUE((*builder)->system_template().empty());

  // The prompt context fills `{clean_filename}`. Of the resolved components, `second` is the user
  // prompt, so the file name shows up in its first sentence.
  promptable->set_prompt_context(vexo::Map{{"filename", "line3.mp4"}, {"clean_filename", "line3"}});
  ASSERT_TRUE(promptable->resolved_prompt_components());
  EXPECT_THAT(promptable->resolved_prompt_components()->second,
              ::testing::StartsWith("Context: The following audio is from the file 'line3'. "));
}

// from_preset treats a null name and no name as the lm-only preset, even though
// get_preset_hybrid_video_to_caption refuses null.
TEST_F(PresetTest, FromPresetMergesTheCallersKeywordsOverThePresets) {
  ModelEnvironment env(nullptr, nullptr);
  for (const vexo::Value& name : {vexo::Value(HybridPreset::E2E_LM_ONLY), vexo::Value()}) {
    auto captioner = HybridVideoToCaption::from_preset(name);
    EXPECT_EQ(captioner->pipeline_mode, "direct_lm_caption");
    EXPECT_NE(dynamic_cast<LMBasedVideoToCaption*>(captioner->video_captioner.get()), nullptr);
  }
  EXPECT_EQ(HybridVideoToCaption::from_preset()->pipeline_mode, "direct_lm_caption");

  std::shared_ptr<BaseVideoToCaption> ready = LMBasedVideoToCaption::from_preset();
  // A ready video_captioner replaces the preset's null entry. The unused video_captioner_kwargs is
  // still named in a warning.
  auto audio = HybridVideoToCaption::from_preset(
      "e2e_audio_driven", {{"transcriber_kwargs", WHISPER},
                           {"video_captioner", vexo::Value::object(ready)},
                           {"video_captioner_kwargs", vexo::Map{{"max_retries", 5}}}});
  EXPECT_EQ(audio->pipeline_mode, "e2e_comprehensive");
  EXPECT_EQ(audio->video_captioner, ready);
  EXPECT_NE(audio->transcriber, nullptr);
  EXPECT_THAT(warnings(), ElementsAre("Preset 'e2e_audio_driven' ignores `video_captioner_kwargs`."));

  // A ready transcriber still needs the preset's own to be buildable first.
  std::shared_ptr<BaseAudioToText> own = audio->transcriber;
  const auto error = thrown([&] {
    HybridVideoToCaption::from_preset("e2e_audio_driven", {{"transcriber", vexo::Value::object(own)}});
  });
  EXPECT_THAT(as<mm::ComponentConfigError>(error)->what(), HasSubstr("transcriber_kwargs.model_id"));
}

// The template must stay one line with exactly one placeholder pair. After ".keywords: " it lists
// sixteen comma-separated keywords, with no period at the end.
TEST(OrvanePromptTest, IsOneLineWithOnePlaceholderAndSixteenKeywords) {
  const std::string_view t = ORVANE_TRANSCRIBER_PROMPT_TEMPLATE;
  EXPECT_TRUE(t.starts_with("Context: The following audio is from the file '{clean_filename}'. "));
  EXPECT_EQ(t.find('\n'), std::string_view::npos);
  EXPECT_EQ(std::count(t.begin(), t.end(), '{'), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), '}'), 1);
  const std::size_t keywords = t.find(".keywords: ");
  ASSERT_NE(keywords, std::string_view::npos);
  // 11 is the length of ".keywords: ", so the slice begins at the first keyword.
  const std::string_view list = t.substr(keywords + 11);
  // The number of items is the number of commas plus one. For example, "a, b, c" has two commas
  // and three items.
  EXPECT_EQ(std::count(list.begin(), list.end(), ',') + 1, 16);
  EXPECT_FALSE(list.ends_with("."));
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::preset
