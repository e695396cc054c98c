// Strategy choice, build records and their builds, the builder's error scope,
// model-identifier coercion and what an identifier says about transcription.
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/backend.h"

namespace vexo_multimodal::builder {
namespace {

using exceptions::ComponentConfigError;
using ::testing::HasSubstr;
using ::testing::Not;
using vexo_inference::ModelId;
using S = ModalityConverterBuildStrategy;
using A = ModalityConverterApproach;

// A converter that keeps the keywords it was built with.
class Recorder : public modality_converter::BaseModalityConverter {
 public:
  explicit Recorder(vexo::Kwargs kwargs, std::string preset = {})
      : BaseModalityConverter("Recorder"), kwargs(std::move(kwargs)), preset(std::move(preset)) {}
  asio::awaitable<schema::TextResult> convert(vexo::Value, vexo::Kwargs) override {
    co_return schema::TextResult{};
  }
  vexo::Kwargs kwargs;
  std::string preset;
};

const vexo::KwargsSpec& recorder_spec() {
  static const auto spec = vexo::KwargsSpec::for_init(
      "Recorder", {{.name = "lm_request_processor"}, {.name = "api_key", .has_default = true}});
  return spec;
}

ConverterClass recorder_class(bool with_presets) {
  ConverterClass cls{.name = "Recorder",
                     .init_spec = &recorder_spec,
                     .construct = [](const vexo::Kwargs& kw) -> ConverterPtr {
                       return std::make_shared<Recorder>(kw);
                     }};
  if (with_presets) {
    cls.from_preset = [](const std::string& preset, const vexo::Kwargs& kw) -> ConverterPtr {
      if (preset == "broken") throw vexo_core::ValueError("unknown preset");
      return std::make_shared<Recorder>(kw, preset);
    };
  }
  return cls;
}

std::shared_ptr<Recorder> as_recorder(const ConverterPtr& p) {
  return std::dynamic_pointer_cast<Recorder>(p);
}

// The refusal a call raises, checked field by field.
void expect_refusal(const std::function<void()>& call, const std::string& parameter,
                    const std::string& next_step, const std::string& modality = "unknown") {
  try {
    call();
    ADD_FAILURE() << "no refusal for " << parameter;
  } catch (const ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Modality converter builder needs a valid " + parameter + ". " + next_step);
    EXPECT_EQ(e.debug_info.at("operation"), vexo::Value("modality_converter.build"));
    EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("configure"));
    EXPECT_EQ(e.debug_info.at("modality"), vexo::Value(modality));
    EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("unknown"));
    EXPECT_EQ(e.debug_info.at("parameter"), vexo::Value(parameter));
    EXPECT_FALSE(e.cause()) << parameter;
  }
}

vexo::Map lmrp_config() {
  return vexo::Map{{"model_id", "openai-compatible/http://127.0.0.1:9/v1:fake-vlm"},
                   {"credentials", "sk-lmrp-secret"},
                   {"user_template", "Describe {filename}."},
                   {"config", vexo::Map{{"retry_config",
                                         vexo::Map{{"timeout", 5}, {"max_retries", 0}}}}}};
}

TEST(BuildStrategy, ChoosesLmrpThenAPresetThenKeywords) {
  const struct {
    std::optional<std::string> preset;
    vexo::Kwargs kwargs;
    ModalityConverterBuildStrategy expected;
  } cases[] = {
      {"default", {{"lmrp_config", vexo::Map{{"model_id", "m"}}}}, S::LMRP},
      {std::nullopt, {{"lmrp_config", vexo::Map{}}}, S::KWARGS},
      {"default", {{"lmrp_config", vexo::Value()}}, S::PRESET},
      {std::nullopt, {{"lmrp_config", "given"}}, S::LMRP},
      {std::nullopt, {{"lmrp_config", 0}}, S::KWARGS},
      {"   ", {}, S::KWARGS},
      {"", {}, S::KWARGS},
      {" default ", {}, S::PRESET},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(determine_build_strategy(c.preset, c.kwargs), c.expected)
        << c.preset.value_or("<none>") << " " << vexo::repr(vexo::Value(c.kwargs));
  }
}

TEST(BuildStrategy, RecordsFromParametersAndTheirRefusals) {
  const vexo::Kwargs kwargs{{"lmrp_config", vexo::Map{}}, {"api_key", "k"}};
  const auto preset = std::get<PresetBuildConfig>(build_config_from_params(S::PRESET, "", kwargs, "image"));
  EXPECT_EQ(preset, (PresetBuildConfig{"", kwargs, "image"}));
  const auto lmrp = std::get<LMRPBuildConfig>(build_config_from_params("lmrp", std::nullopt, kwargs));
  EXPECT_EQ(lmrp.lmrp_config, vexo::Value(vexo::Map{}));
  EXPECT_EQ(lmrp.extra_kwargs, (vexo::Kwargs{{"api_key", "k"}}));
  EXPECT_TRUE(kwargs.contains("lmrp_config"));
  EXPECT_EQ(std::get<KwargsBuildConfig>(build_config_from_params("kwargs", "p", kwargs)).kwargs,
            kwargs);
  EXPECT_EQ(to_string(KwargsBuildConfig{{{"api_key", "k"}}}),
            "KwargsBuildConfig(kwargs={'api_key': 'REDACTED'})");

  expect_refusal([] { build_config_from_params(S::PRESET, std::nullopt, {}, "audio"); }, "preset",
                 "Pass a `preset` name when using the PRESET strategy, or choose another strategy.",
                 "audio");
  expect_refusal([] { build_config_from_params(S::LMRP, "p", {{"lmrp_config", vexo::Value()}}); },
                 "lmrp_config",
                 "Pass `lmrp_config` when using the LMRP strategy, or choose another strategy.");
  expect_refusal([] { build_config_from_params(S::LMRP, "p", {}); }, "lmrp_config",
                 "Pass `lmrp_config` when using the LMRP strategy, or choose another strategy.");
  expect_refusal([] { build_config_from_params("auto", std::nullopt, {}); }, "strategy",
                 "Use one of: preset, lmrp, kwargs.");
  expect_refusal([] { build_config_from_params(vexo::Value(), std::nullopt, {}); }, "strategy",
                 "Use one of: preset, lmrp, kwargs.");
}

TEST(BuildStrategy, PresetBuildHandsThePresetOnAsGiven) {
  const auto built = as_recorder(
      PresetBuildConfig{" default ", {{"lm_invoker_kwargs", vexo::Map{}}}}.build(recorder_class(true)));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->preset, " default ");
  EXPECT_TRUE(built->kwargs.contains("lm_invoker_kwargs"));
  // from_preset's own errors pass untranslated.
  try {
    PresetBuildConfig{"broken"}.build(recorder_class(true));
    ADD_FAILURE() << "built";
  } catch (const ComponentConfigError&) {
    ADD_FAILURE() << "translated";
  } catch (const vexo_core::ValueError&) {
  }
  expect_refusal([] { PresetBuildConfig{"default", {}, "image"}.build(recorder_class(false)); },
                 "strategy",
                 "Recorder does not support presets, so use the KWARGS or LMRP strategy instead.",
                 "image");
}

TEST(BuildStrategy, LmrpBuildMakesTheProcessorFromACopyAndLogsOnlyTheModel) {
  const vexo::Map config = lmrp_config();
  const vexo::Map before = config;
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger(std::string(detail::LOGGER_NAME)));
  for (int i = 0; i < 2; ++i) {
    const auto built = as_recorder(
        LMRPBuildConfig{config, {{"api_key", "k"}}, "image"}.build(recorder_class(false)));
    ASSERT_TRUE(built);
    const auto processor =
        vexo_inference::LMRequestProcessor::from_value(built->kwargs.at("lm_request_processor"));
    ASSERT_TRUE(processor);
    EXPECT_EQ(built->kwargs.at("api_key"), vexo::Value("k"));
  }
  EXPECT_EQ(config, before) << "the caller's mapping and its retry settings stay as they were";
  const auto messages = capture.handler().messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0],
            "Building converter with an LM request processor for model 'openai-compatible/fake-vlm'");
}

TEST(BuildStrategy, LmrpBuildTranslatesForeignFailuresOnly) {
  const struct {
    std::string label;
    vexo::Value config;
  } bad[] = {
      {"text", "openai/gpt-4o"},
      {"config not a mapping", vexo::Map{{"model_id", "openai/gpt-4o"}, {"config", 3}}},
      {"bad retry settings",
       vexo::Map{{"model_id", "openai/gpt-4o"},
                 {"user_template", "x"},
                 {"config", vexo::Map{{"retry_config", vexo::Map{{"retries", 2}}}}}}},
      {"no template", vexo::Map{{"model_id", "openai/gpt-4o"}}},
  };
  for (const auto& c : bad) {
    try {
      LMRPBuildConfig{c.config, {}, "image"}.build(recorder_class(false));
      ADD_FAILURE() << c.label;
    } catch (const ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Modality converter builder needs a valid lmrp_config. Pass lmrp_config as a dict "
                "with a model_id and a prompt template, following the structure of "
                "build_lm_request_processor.")
          << c.label;
      EXPECT_TRUE(e.cause()) << c.label;
      EXPECT_EQ(e.debug_info.at("modality"), vexo::Value("image")) << c.label;
      EXPECT_THAT(vexo::str(e.debug_info.get("error_type", "")),
                  ::testing::AnyOf("TypeError", "ValueError", "RetrySettingsError"))
          << c.label;
    }
  }
  // The constructor runs outside the scope: a duplicate processor keyword is
  // the call's own TypeError.
  try {
    LMRPBuildConfig{lmrp_config(), {{"lm_request_processor", 1}}}.build(recorder_class(false));
    ADD_FAILURE() << "built";
  } catch (const ComponentConfigError&) {
    ADD_FAILURE() << "translated";
  } catch (const vexo_core::TypeError& e) {
    EXPECT_THAT(e.what(), HasSubstr("multiple values for keyword argument 'lm_request_processor'"));
  }
}

TEST(BuildStrategy, ScopeAddsContextToCoreErrorsAndChainsForeignOnes) {
  exceptions::MediaBackendUnavailableError own({.backend = "x"});
  try {
    configuration_errors("p", "n.", "audio", [&]() -> int { throw own; });
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_EQ(e.debug_info.at("operation"), vexo::Value("modality_converter.build"));
    EXPECT_EQ(e.debug_info.at("modality"), vexo::Value("audio"));
  }
  try {
    configuration_errors("model_id", "Fix it.", "audio",
                         []() -> int { throw std::runtime_error("boom"); });
  } catch (const ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "Modality converter builder needs a valid model_id. Fix it.");
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), std::runtime_error);
  }
  auto cancelled = []() -> int {
    throw std::system_error(std::make_error_code(std::errc::operation_canceled));
  };
  EXPECT_THROW(configuration_errors("p", "n.", "audio", cancelled), std::system_error);
  EXPECT_EQ(configuration_errors("p", "n.", "audio", [] { return 7; }), 7);
}

TEST(BuildStrategy, KwargsBuildLogsNamesNeverValues) {
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger(std::string(detail::LOGGER_NAME)));
  const auto built = as_recorder(KwargsBuildConfig{
      {{"api_key", "sk-very-secret"}, {"base_url", "http://10.1.2.3/v1"}}}.build(
      recorder_class(false)));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->kwargs.at("api_key"), vexo::Value("sk-very-secret"));
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Building converter with kwargs '['api_key', 'base_url']'"});
}

TEST(ModelIdCoercion, ParsesKnownAndUnknownProviders) {
  const ModelId given = ModelId::model_construct("acme", std::nullopt, "x");
  EXPECT_EQ(_coerce_model_id(model_id_value(given)), given);
  EXPECT_EQ(_coerce_model_id("openai/whisper-1"),
            ModelId::model_construct("openai", std::nullopt, "whisper-1"));
  EXPECT_EQ(_coerce_model_id("prosa/v2"), ModelId::model_construct("prosa", std::nullopt, "v2"));
  EXPECT_EQ(_coerce_model_id("qwen/http://127.0.0.1:8000/v1/:Qwen/Qwen3-ASR-1.7B"),
            ModelId::model_construct("qwen", "http://127.0.0.1:8000/v1", "Qwen/Qwen3-ASR-1.7B"));
  EXPECT_THROW(_coerce_model_id("whisper-1"), vexo_core::ValueError);
  EXPECT_THROW(_coerce_model_id(3), vexo_core::TypeError);
}

TEST(ModelIdCoercion, TranscriptionApproachAndProviderOfAnIdentifier) {
  const struct {
    std::string id;
    ModalityConverterApproach transcriber, approach;
    std::string provider;
  } cases[] = {
      {"google/gemini-2.5-flash", A::GEMINI, A::LM_BASED, "gemini"},
      {"google/GEMINI-pro", A::GEMINI, A::LM_BASED, "gemini"},
      {"google/chirp", A::GOOGLE_CLOUD, A::ASR, "google_cloud"},
      {"openai/gpt-4o-transcribe", A::WHISPER, A::ASR, "whisper"},
      {"openai-chat-completions/x", A::WHISPER, A::ASR, "whisper"},
      {"prosa/v2", A::PROSA, A::ASR, "prosa"},
      {"qwen/Qwen3-ASR", A::QWEN, A::ASR, "qwen"},
      {"youtube/captions", A::YOUTUBE, A::TRANSCRIPT_FETCH, "youtube"},
      {"snowflake/ai-transcribe", A::SNOWFLAKE, A::ASR, "snowflake"},
      {"google_cloud/latest_long", A::GOOGLE_CLOUD, A::ASR, "google_cloud"},
      {"acme/Whisper-large", A::WHISPER, A::ASR, "whisper"},
      {"OPENAI/Whisper-1", A::WHISPER, A::ASR, "whisper"},
  };
  for (const auto& c : cases) {
    const ModelId id = _coerce_model_id(c.id);
    EXPECT_EQ(determine_transcriber_approach(id), c.transcriber) << c.id;
    EXPECT_EQ(determine_transcript_approach(id), c.approach) << c.id;
    EXPECT_EQ(determine_transcript_provider(id), c.provider) << c.id;
  }
  for (const std::string id : {"acme/large", "OPENAI/gpt-4o", "google_cloud_x/m"}) {
    try {
      determine_transcript_provider(_coerce_model_id(id));
      ADD_FAILURE() << id;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not determine transcription approach for model ID: " + id);
    }
  }
  EXPECT_EQ(determine_transcript_provider(ModelId::model_construct("google", std::nullopt,
                                                                   std::nullopt)),
            "google_cloud");
}

}  // namespace
}  // namespace vexo_multimodal::builder
