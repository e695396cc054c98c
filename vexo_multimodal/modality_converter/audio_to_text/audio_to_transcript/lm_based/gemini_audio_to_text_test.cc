// The Gemini wrapper: what its older arguments build, the configuration
// failure table, the ready-processor path, its component builders, and
// transcriptions with an API key and with Vertex AI credentials against
// loopback fakes.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/request_processor/fallback_lm_request_processor.h"
#include "support/value/value_json.h"
#include "testing/cloud_fakes.h"
#include "testing/http_server.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_test_support.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace gat = gemini_audio_to_text;
using json = nlohmann::json;
using Options = GeminiAudioToTextOptions;
using vexo::testing::ScopedEnv;

vexo_inference::GoogleLMInvoker& google(const LMBasedGeminiAudioToText& t) {
  return dynamic_cast<vexo_inference::GoogleLMInvoker&>(*t.client);
}

// Deprecation notices given while alive.
struct Notices {
  Notices() : scope([this](const vexo_core::DeprecationNotice& n) { names.push_back(n.options.details); }) {
    vexo_core::reset_deprecation_notices_for_testing();
  }
  std::vector<std::string> names;
  vexo_core::ScopedDeprecationHandler scope;
};

// The ComponentConfigError that building with `options` raises.
std::optional<exceptions::ComponentConfigError> config_error(const Options& options) {
  try {
    LMBasedGeminiAudioToText t(options);
    ADD_FAILURE() << "no error";
  } catch (const exceptions::ComponentConfigError& e) {
    return e;
  }
  return std::nullopt;
}

class GeminiWrapperTest : public ::testing::Test {
 protected:
  GeminiWrapperTest() : key_path_(auth_.write_key_file(dir_)) {}
  vexo::Map info() const {
    std::ifstream in(key_path_);
    vexo::Map m = vexo::parse_json(std::string(std::istreambuf_iterator<char>(in), {})).as_map();
    m.set("project_id", "proj-1");
    return m;
  }
  ScopedEnv env_{{"GOOGLE_API_KEY", nullptr}};
  vexo::testing::TempDir dir_;
  vexo::testing::FakeGoogleAuth auth_;
  std::string key_path_;
};

TEST_F(GeminiWrapperTest, DefaultsBuildTheGeminiInvokerAndPrompt) {
  Notices notices;
  LMBasedGeminiAudioToText t;
  EXPECT_EQ(t.model, "gemini-3.1-flash-lite");
  EXPECT_EQ(t.client->model_name(), "gemini-3.1-flash-lite");
  EXPECT_EQ(t.client->response_schema(), AudioTranscripts::response_schema());
  EXPECT_TRUE(t.client->output_analytics());
  EXPECT_EQ(t.client->retry_config().max_retries, 3);
  EXPECT_EQ(t.client->retry_config().timeout, 300);
  EXPECT_EQ(google(t).client_params(), (vexo::Map{{"api_key", nullptr}, {"vertexai", false}}));
  EXPECT_EQ(t.client, t.lm_request_processor->lm_invoker);
  EXPECT_EQ(t.prompt->system_template(), gat::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(t.user_prompt, gat::DEFAULT_USER_PROMPT);
  EXPECT_TRUE(notices.names.empty());
  EXPECT_EQ(LMBasedGeminiAudioToText::init_spec().named_parameters(),
            (std::vector<std::string>{"api_key", "model", "prompt", "system_prompt", "user_prompt", "max_retries",
                                      "timeout", "postprocessors", "credentials_path", "credentials_info",
                                      "project_id", "location", "lm_request_processor"}));
  EXPECT_EQ(google(*LMBasedGeminiAudioToText::from_kwargs({{"api_key", "k"}, {"timeout", nullptr}})).client_params(),
            (vexo::Map{{"api_key", "k"}, {"vertexai", false}}));
  EXPECT_EQ(LMBasedGeminiAudioToText::from_kwargs({{"timeout", nullptr}})->client->retry_config().timeout, 0)
      << "no limit";
}

TEST_F(GeminiWrapperTest, OlderPromptFormsAndTheirNotices) {
  Notices notices;
  LMBasedGeminiAudioToText text({.prompt = std::string("Transcribe {topic}."), .system_prompt = "ignored"});
  EXPECT_EQ(text.system_prompt, "");
  EXPECT_EQ(text.user_prompt, "Transcribe {topic}.");
  ASSERT_EQ(notices.names.size(), 1u);
  EXPECT_EQ(notices.names[0], "Passing prompt as str is deprecated. Use PromptBuilder instead.");

  LMBasedGeminiAudioToText legacy({.user_prompt = "Transcribe carefully."});
  EXPECT_EQ(legacy.system_prompt, gat::DEFAULT_SYSTEM_PROMPT);
  EXPECT_EQ(legacy.user_prompt, "Transcribe carefully.");
  ASSERT_EQ(notices.names.size(), 2u);
  EXPECT_EQ(notices.names[1],
            "Passing system_prompt/user_prompt directly is deprecated. Use prompt=PromptBuilder instead.");

  auto builder = std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.system_template = "S", .user_template = "U"});
  LMBasedGeminiAudioToText given({.prompt = builder});
  EXPECT_EQ(given.prompt, builder);
  EXPECT_EQ(given.system_prompt, "S");
  EXPECT_EQ(given.user_prompt, "U");
  EXPECT_EQ(notices.names.size(), 2u) << "no notice for a PromptBuilder";
}

TEST_F(GeminiWrapperTest, ConfigurationFailuresNameTheParameterWithoutACause) {
  vexo::Map escaped = info();
  escaped.set("private_key", "-----BEGIN PRIVATE KEY-----\\nMIIEvQSECRET\\n-----END PRIVATE KEY-----\\n");
  vexo::Map wrong_type = info();
  wrong_type.set("type", "authorized_user");
  dir_.write("unusable.json", R"({"type": "service_account", "client_email": "a@b"})");
  struct Case {
    std::string label;
    Options options;
    std::string parameter;
    std::string next_step;
  };
  const std::string info_step = "Provide the complete contents of a Google service account JSON file.";
  const std::string path_step = "Provide the path to a readable Google service account JSON file.";
  const std::vector<Case> cases = {
      {"timeout and max_retries rejected", {.max_retries = -1, .timeout = -5}, "timeout",
       "Set timeout to a number of seconds greater than 0, or to None for no limit."},
      {"max_retries rejected", {.max_retries = "three"}, "max_retries",
       "Set max_retries to 0 or a positive whole number."},
      {"unparsable private key", {.credentials_info = escaped}, "credentials_info",
       std::string(gat::_PRIVATE_KEY_NEXT_STEP)},
      {"contents of another type", {.credentials_info = wrong_type}, "credentials_info", info_step},
      {"a missing key file", {.credentials_path = dir_.path() + "/missing.json"}, "credentials_path", path_step},
      {"an unusable key file", {.credentials_path = dir_.path() + "/unusable.json"}, "credentials_path", path_step},
      {"an API key and a key file", {.api_key = "k", .credentials_path = key_path_}, "api_key",
       "Pass either api_key for Google Gen AI, or credentials_path or credentials_info for Vertex AI, not both."},
      {"an API key and key contents (no pre-check)", {.api_key = "k", .credentials_info = escaped}, "api_key",
       "Pass either api_key for Google Gen AI, or credentials_path or credentials_info for Vertex AI, not both."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto e = config_error(c.options);
    if (!e) continue;
    EXPECT_EQ(e->message(), "LMBasedGeminiAudioToText needs a valid " + c.parameter + ". " + c.next_step);
    EXPECT_EQ(e->debug_info.get("stage", nullptr), vexo::Value("configure"));
    EXPECT_FALSE(e->cause());
    EXPECT_EQ(vexo::repr(vexo::Value(e->debug_info)).find("SECRET"), std::string::npos);
  }
  // A value error of the invoker without an API key passes unchanged.
  try {
    LMBasedGeminiAudioToText t({.credentials_info = info(), .location = "EU"});
    ADD_FAILURE() << "no error";
  } catch (const exceptions::ComponentConfigError&) {
    ADD_FAILURE() << "translated";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_EQ(e.type_name(), "ValueError");
  }
}

TEST_F(GeminiWrapperTest, AReadyProcessorReplacesEverythingElse) {
  Notices notices;
  auto invoker = std::make_shared<vexo_inference::GoogleLMInvoker>(
      vexo_inference::GoogleLMInvokerOptions{.model_name = "other-model", .api_key = "k"});
  auto builder = std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.system_template = "S", .user_template = "U"});
  auto processor = std::make_shared<vexo_inference::LMRequestProcessor>(builder, invoker);
  LMBasedGeminiAudioToText t({.prompt = std::string("ignored"),
                              .max_retries = -1,
                              .credentials_path = "/no/such.json",
                              .lm_request_processor = processor});
  EXPECT_EQ(t.lm_request_processor, processor);
  EXPECT_EQ(t.client, invoker);
  EXPECT_EQ(t.model, "gemini-3.1-flash-lite");
  EXPECT_EQ(t.system_prompt, "S");
  EXPECT_TRUE(notices.names.empty());
}

TEST_F(GeminiWrapperTest, ComponentBuildersGiveFallbackProcessors) {
  auto invoker = std::make_shared<vexo_inference::GoogleLMInvoker>(
      vexo_inference::GoogleLMInvokerOptions{.model_name = "m", .api_key = "k"});
  auto builder = std::make_shared<vexo_inference::PromptBuilder>(vexo_inference::PromptBuilderOptions{.user_template = "U"});
  auto backup = std::make_shared<vexo_inference::LMRequestProcessor>(builder, invoker);
  auto with = LMBasedGeminiAudioToText::from_lm_components(builder, invoker, std::vector{backup},
                                                           {{"model", "named"}});
  auto* fallback = dynamic_cast<vexo_inference::FallbackLMRequestProcessor*>(with->lm_request_processor.get());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->fallbacks, (std::vector<vexo_inference::LMRequestProcessorPtr>{backup}));
  EXPECT_EQ(with->model, "named");
  auto preset = LMBasedGeminiAudioToText::from_preset("gemini", vexo::Kwargs{{"api_key", "k"}});
  ASSERT_TRUE(dynamic_cast<vexo_inference::FallbackLMRequestProcessor*>(preset->lm_request_processor.get()));
  EXPECT_TRUE(dynamic_cast<vexo_inference::FallbackLMRequestProcessor&>(*preset->lm_request_processor).fallbacks.empty());
  EXPECT_EQ(preset->client->model_name(), "gemini-3.1-flash-lite");

  // Rejected credentials during a transcription: the wrapper's own next step.
  const auto translated = preset->_translate_invoker_error(
      std::make_exception_ptr(vexo_inference::ProviderAuthError("GoogleLMInvoker", "denied")));
  try {
    std::rethrow_exception(translated);
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_EQ(e.message(), "LMBasedGeminiAudioToText needs a valid api_key. Check the API key or Google service "
                           "account credentials and try again.");
  }
}

// A Gemini endpoint for both modes: Gen AI under /v1beta, Vertex AI under
// /v1/projects; it records the path and the credential headers.
class FakeGeminiEndpoint {
 public:
  FakeGeminiEndpoint()
      : server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            paths.push_back(req.path);
            credentials.push_back(req.get_header_value("x-goog-api-key") + "|" + req.get_header_value("Authorization"));
            const json body = json::parse(req.body);
            schema_sent = body["generationConfig"].contains("responseSchema");
            const std::string text =
                R"({"audio_transcripts": [{"text": "hi", "start_time": 0, "end_time": 130, "lang_id": "en"}]})";
            res.set_content(json({{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}}})
                                .dump(),
                            "application/json");
          });
        }) {}
  std::string url() const { return server_.base_url(); }
  std::mutex mutex;
  std::vector<std::string> paths, credentials;
  bool schema_sent = false;

 private:
  vexo::testing::HttpServer server_;
};

TEST_F(GeminiWrapperTest, TranscribesWithAnApiKeyAndWithVertexCredentials) {
  FakeGeminiEndpoint fake;
  const vexo::Value audio(lm_based_test::wav());
  LMBasedGeminiAudioToText keyed({.api_key = "test-key", .model = "gemini-x", .base_url = fake.url()});
  auto out = vexo_core::run_blocking(keyed.convert(audio));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].end_time, 90);
  EXPECT_EQ(fake.paths.back(), "/v1beta/models/gemini-x:generateContent");
  EXPECT_EQ(fake.credentials.back(), "test-key|");
  EXPECT_TRUE(fake.schema_sent);

  LMBasedGeminiAudioToText vertex({.model = "gemini-x",
                                   .credentials_info = info(),
                                   .location = "europe-west4",
                                   .vertex_base_url = fake.url()});
  EXPECT_EQ(google(vertex).client_params(), (vexo::Map{{"api_key", nullptr}, {"vertexai", true}}));
  out = vexo_core::run_blocking(vertex.convert(audio));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(fake.paths.back(),
            "/v1/projects/proj-1/locations/europe-west4/publishers/google/models/gemini-x:generateContent");
  EXPECT_EQ(fake.credentials.back(), "|Bearer tok-1");
  EXPECT_EQ(auth_.requests, 1);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
