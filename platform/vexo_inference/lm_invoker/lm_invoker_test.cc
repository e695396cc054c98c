// Both HTTP invokers against a loopback fake provider: request shape, key
// headers, status and transfer failure mapping, retries.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "platform/vexo_inference/schema/response_schema.h"
#include "support/google/service_account.h"
#include "support/value/value_json.h"
#include "testing/cloud_fakes.h"
#include "testing/http_server.h"

namespace vexo_inference {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kSecret = "sk-test-SECRET-1234";

AttachmentPtr attachment(std::string mime, std::string data, std::string filename) {
  auto a = std::make_shared<Attachment>();
  a->mime_type = std::move(mime);
  a->data = vexo::Bytes(std::move(data));
  a->filename = std::move(filename);
  return a;
}

std::string b64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  return out;
}

struct Reply {
  int status = 200;
  std::string body;
  bool stall = false;
  std::string location{};
};

struct Seen {
  std::string path;
  httplib::Headers headers;
  std::string body;
  std::string target;
};

std::string header(const Seen& s, const std::string& name) {
  const auto it = s.headers.find(name);
  return it == s.headers.end() ? std::string() : it->second;
}

// A provider that answers the scripted replies in order (the last one again
// once the script is used up) and records every request.
class FakeProvider {
 public:
  FakeProvider()
      : server_([this](httplib::Server& s) {
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Reply r;
            {
              std::lock_guard lock(mutex_);
              seen_.push_back({req.path, req.headers, req.body, req.target});
              r = script_.size() > 1 ? script_.front() : script_.back();
              if (script_.size() > 1) script_.pop_front();
            }
            if (r.stall) server_.stall(5s);
            res.status = r.status;
            if (!r.location.empty()) res.set_header("Location", r.location);
            res.set_content(r.body, "application/json");
          });
        }) {}

  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    script_.assign(replies.begin(), replies.end());
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string url() const { return server_.base_url(); }

 private:
  std::mutex mutex_;
  std::deque<Reply> script_{{200, "{}"}};
  std::vector<Seen> seen_;
  vexo::testing::HttpServer server_;
};

// What differs between the two providers.
struct Provider {
  std::string name;
  std::string tag;
  std::function<vexo::Kwargs(const std::string& base_url)> kwargs;
  std::string ok_body;  // answers "a caption"
  std::string empty_body;
  std::string overflow_body;
  std::string invalid_body;
  std::function<void(const Seen&)> check_request;
};

void PrintTo(const Provider& p, std::ostream* os) { *os << p.name; }

vexo::Map retry(double timeout, int max_retries) {
  return {{"timeout", timeout}, {"max_retries", max_retries}, {"base_delay", 0.01}, {"jitter", false}};
}

vexo::Kwargs with_retry(vexo::Kwargs kwargs, double timeout, int max_retries) {
  kwargs["config"].as_map().set("retry_config", retry(timeout, max_retries));
  return kwargs;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image-one";
const std::string kPdf = "%PDF-1.4 context";

std::vector<Message> caption_request() {
  return {{MessageRole::SYSTEM, {std::string("You caption images.")}},
          {MessageRole::USER,
           {std::string("Describe the main image."), attachment("image/png", kPng, "main.png"),
            attachment("application/pdf", kPdf, "ctx.pdf"), std::string("context text")}}};
}

Provider openai() {
  return {
      .name = "OpenAI",
      .tag = "[OpenAIChatCompletionsLMInvoker] ",
      .kwargs =
          [](const std::string& base) {
            return vexo::Kwargs{
                {"model_id", "openai-compatible/" + base + "/v1:gpt-test"},
                {"credentials", kSecret},
                {"config", vexo::Map{{"default_hyperparameters", vexo::Map{{"temperature", 0.2}}}}}};
          },
      .ok_body = R"({"choices":[{"message":{"role":"assistant","content":"a caption"},
                    "finish_reason":"stop"}],"usage":{"prompt_tokens":7,"completion_tokens":2}})",
      .empty_body = R"({"choices":[{"message":{"role":"assistant","content":null},
                       "finish_reason":"content_filter"}]})",
      .overflow_body = R"({"error":{"message":"This model's maximum context length is 128000 tokens.",
                          "type":"invalid_request_error","code":"context_length_exceeded"}})",
      .invalid_body = R"({"error":{"message":"Invalid value for 'temperature'.",
                         "type":"invalid_request_error","code":null}})",
      .check_request =
          [](const Seen& s) {
            EXPECT_EQ(s.path, "/v1/chat/completions");
            EXPECT_EQ(header(s, "Authorization"),
                      std::string("Bearer ") + kSecret);
            const json body = json::parse(s.body);
            EXPECT_EQ(body["model"], "gpt-test");
            EXPECT_EQ(body["temperature"], 0.2);
            const json& msgs = body["messages"];
            ASSERT_EQ(msgs.size(), 2u);
            EXPECT_EQ(msgs[0], json({{"role", "system"}, {"content", "You caption images."}}));
            EXPECT_EQ(msgs[1]["role"], "user");
            const json& parts = msgs[1]["content"];
            ASSERT_EQ(parts.size(), 4u);
            EXPECT_EQ(parts[0], json({{"type", "text"}, {"text", "Describe the main image."}}));
            EXPECT_EQ(parts[1]["type"], "image_url");
            EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/png;base64," + b64(kPng));
            EXPECT_EQ(parts[2]["type"], "file");
            EXPECT_EQ(parts[2]["file"]["filename"], "ctx.pdf");
            EXPECT_EQ(parts[2]["file"]["file_data"], "data:application/pdf;base64," + b64(kPdf));
            EXPECT_EQ(parts[3], json({{"type", "text"}, {"text", "context text"}}));
          },
  };
}

Provider google() {
  return {
      .name = "Google",
      .tag = "[GoogleLMInvoker] ",
      .kwargs =
          [](const std::string& base) {
            return vexo::Kwargs{
                {"model_id", "google/gemini-test"},
                {"credentials", kSecret},
                {"config", vexo::Map{{"base_url", base},
                                     {"default_hyperparameters", vexo::Map{{"max_tokens", 64}}}}}};
          },
      .ok_body = R"({"candidates":[{"content":{"role":"model","parts":[{"text":"a "},
                    {"text":"caption"}]},"finishReason":"STOP"}],
                    "usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":2}})",
      .empty_body = R"({"candidates":[{"finishReason":"STOP"}]})",
      .overflow_body = R"({"error":{"code":400,"message":"The input token count (1200000) exceeds the maximum number of tokens allowed (1048576).",
                          "status":"INVALID_ARGUMENT"}})",
      .invalid_body = R"({"error":{"code":400,"message":"Invalid JSON payload received.",
                         "status":"INVALID_ARGUMENT"}})",
      .check_request =
          [](const Seen& s) {
            EXPECT_EQ(s.path, "/v1beta/models/gemini-test:generateContent");
            EXPECT_EQ(header(s, "x-goog-api-key"), kSecret);
            EXPECT_EQ(s.target.find('?'), std::string::npos) << "no key in the URL";
            EXPECT_FALSE(s.headers.count("Authorization"));
            const json body = json::parse(s.body);
            EXPECT_EQ(body["systemInstruction"],
                      json({{"parts", {{{"text", "You caption images."}}}}}));
            ASSERT_EQ(body["contents"].size(), 1u);
            EXPECT_EQ(body["contents"][0]["role"], "user");
            const json& parts = body["contents"][0]["parts"];
            ASSERT_EQ(parts.size(), 4u);
            EXPECT_EQ(parts[0], json({{"text", "Describe the main image."}}));
            EXPECT_EQ(parts[1], json({{"inline_data", {{"mime_type", "image/png"}, {"data", b64(kPng)}}}}));
            EXPECT_EQ(parts[2], json({{"inline_data", {{"mime_type", "application/pdf"}, {"data", b64(kPdf)}}}}));
            EXPECT_EQ(parts[3], json({{"text", "context text"}}));
            EXPECT_EQ(body["generationConfig"], json({{"max_output_tokens", 64}}));
          },
  };
}

class InvokerTest : public ::testing::TestWithParam<Provider> {
 protected:
  std::shared_ptr<BaseLMInvoker> invoker(double timeout = 5, int max_retries = 2) {
    return build_lm_invoker(with_retry(GetParam().kwargs(fake_.url()), timeout, max_retries));
  }
  FakeProvider fake_;
};

TEST_P(InvokerTest, SendsMessagesAndReadsTheAnswer) {
  fake_.script({{200, GetParam().ok_body}});
  const LMOutput out = vexo_core::run_blocking(invoker()->invoke(caption_request()));
  EXPECT_EQ(out.text, "a caption");
  EXPECT_EQ(out.token_usage, (vexo::Map{{"input_tokens", 7}, {"output_tokens", 2}}));
  EXPECT_TRUE(out.finish_details.contains("finish_reason"));
  const auto seen = fake_.seen();
  ASSERT_EQ(seen.size(), 1u);
  GetParam().check_request(seen[0]);
}

struct Failure {
  std::string label;
  std::vector<Reply> replies;  // {status, body}; a body of "ok"/"empty"/... picks the provider's
  std::string type;            // expected class, or "" for success
  std::size_t attempts;        // requests the provider sees (max_retries is 2)
  bool has_cause = true;  // false where nothing was caught (a reply without text)
};

std::string body_for(const Provider& p, const std::string& b) {
  if (b == "ok") return p.ok_body;
  if (b == "empty") return p.empty_body;
  if (b == "overflow") return p.overflow_body;
  if (b == "invalid") return p.invalid_body;
  return b;
}

TEST_P(InvokerTest, MapsFailuresAndRetriesTransientOnes) {
  const std::string echoing_key =
      std::string(R"({"error":{"message":"Incorrect API key provided: )") + kSecret + R"("}})";
  const std::vector<Failure> cases = {
      {"401", {{401, echoing_key}}, "ProviderAuthError", 1},
      {"403", {{403, "{}"}}, "ProviderAuthError", 1},
      {"context overflow", {{400, "overflow"}}, "ContextOverflowError", 1},
      {"invalid args", {{400, "invalid"}}, "ProviderInvalidArgsError", 1},
      {"422", {{422, "invalid"}}, "ProviderInvalidArgsError", 1},
      {"404", {{404, R"({"error":{"message":"model not found"}})"}}, "ModelNotFoundError", 1},
      {"no text", {{200, "empty"}}, "MissingOutputItemError", 1, false},
      {"not json", {{200, "<html>"}}, "InvokerRuntimeError", 1},
      {"redirect not followed", {{307, "{}", false, "/elsewhere"}}, "BaseInvokerError", 1},
      {"429 then 200", {{429, "{}"}, {200, "ok"}}, "", 2},
      {"503, 500 then 200", {{503, "{}"}, {500, "{}"}, {200, "ok"}}, "", 3},
      {"408 is retried", {{408, "{}"}, {200, "ok"}}, "", 2},
      {"5xx until retries run out", {{502, "{}"}}, "ProviderInternalError", 3},
      {"429 until retries run out", {{429, "{}"}}, "ProviderRateLimitError", 3},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.label);
    FakeProvider fake;
    std::vector<Reply> replies = c.replies;
    for (auto& r : replies) r.body = body_for(GetParam(), r.body);
    fake.script(replies);
    auto inv = build_lm_invoker(with_retry(GetParam().kwargs(fake.url()), 5, 2));
    if (c.type.empty()) {
      EXPECT_EQ(vexo_core::run_blocking(inv->invoke(caption_request())).text, "a caption");
    } else {
      try {
        vexo_core::run_blocking(inv->invoke(caption_request()));
        ADD_FAILURE() << "no error";
      } catch (const BaseInvokerError& e) {
        EXPECT_EQ(e.type_name(), c.type);
        EXPECT_TRUE(dynamic_cast<const vexo_core::BaseError*>(&e));
        EXPECT_EQ(std::string(e.what()).rfind(GetParam().tag, 0), 0u) << e.what();
        EXPECT_EQ(e.message(), e.what());
        EXPECT_EQ(static_cast<bool>(e.cause()), c.has_cause);
        EXPECT_EQ(std::string(e.what()).find(kSecret), std::string::npos);
        EXPECT_EQ(vexo::repr(e.debug_info).find(kSecret), std::string::npos);
      }
    }
    EXPECT_EQ(fake.seen().size(), c.attempts);
  }
}

TEST_P(InvokerTest, StalledReplyTimesOutPerAttempt) {
  fake_.script({{200, GetParam().ok_body, true}});
  auto inv = invoker(0.3, 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    vexo_core::run_blocking(inv->invoke(caption_request()));
    ADD_FAILURE() << "no error";
  } catch (const APITimeoutError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().tag, 0), 0u);
    try {
      std::rethrow_exception(e.cause());
    } catch (const vexo_core::TimeoutError&) {
    } catch (...) {
      ADD_FAILURE() << "the cause is not a TimeoutError";
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "each attempt is limited";
  EXPECT_EQ(fake_.seen().size(), 2u) << "a time-out is retried";
}

TEST_P(InvokerTest, UnsupportedMediaFailsBeforeSending) {
  auto inv = invoker();
  for (const auto& a : {attachment("application/octet-stream", "??", "x.bin"),
                        attachment("", "??", "x")}) {
    EXPECT_THROW(vexo_core::run_blocking(inv->invoke({{MessageRole::USER, {a}}})), OperationUnsupportedError);
  }
  EXPECT_THROW(vexo_core::run_blocking(inv->invoke({{MessageRole::SYSTEM, {attachment("image/png", kPng, "a.png")}}})),
               OperationUnsupportedError);
  EXPECT_TRUE(fake_.seen().empty());
}

INSTANTIATE_TEST_SUITE_P(Providers, InvokerTest, ::testing::Values(openai(), google()),
                         [](const auto& info) { return info.param.name; });

TEST(OpenAIInvokerTest, SendsWavAsInputAudioAndRefusesVideo) {
  FakeProvider fake;
  fake.script({{200, openai().ok_body}});
  auto inv = build_lm_invoker(openai().kwargs(fake.url()));
  EXPECT_THROW(vexo_core::run_blocking(inv->invoke({{MessageRole::USER, {attachment("video/mp4", "v", "a.mp4")}}})),
               OperationUnsupportedError);
  EXPECT_THROW(vexo_core::run_blocking(inv->invoke({{MessageRole::USER, {attachment("audio/ogg", "o", "a.ogg")}}})),
               OperationUnsupportedError);
  vexo_core::run_blocking(inv->invoke({{MessageRole::USER, {attachment("audio/x-wav", "RIFF", "a.wav")}}}));
  ASSERT_EQ(fake.seen().size(), 1u);
  EXPECT_EQ(json::parse(fake.seen()[0].body)["messages"][0]["content"][0],
            json({{"type", "input_audio"}, {"input_audio", {{"data", b64("RIFF")}, {"format", "wav"}}}}));
}

TEST(GoogleInvokerTest, InvalidApiKeyReplyIsAnAuthError) {
  FakeProvider fake;
  fake.script({{400, R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",
      "status":"INVALID_ARGUMENT","details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo",
      "reason":"API_KEY_INVALID"}]}})"}});
  auto inv = build_lm_invoker(google().kwargs(fake.url()));
  EXPECT_THROW(vexo_core::run_blocking(inv->invoke(caption_request())), ProviderAuthError);
}

TEST(GoogleInvokerTest, ServiceAccountTokenIsSentAsBearer) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* pem = nullptr;
  const long n = BIO_get_mem_data(bio, &pem);
  const std::string private_key(pem, n);
  BIO_free(bio);

  std::mutex mutex;
  std::vector<std::string> authorizations;
  int token_requests = 0;
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++token_requests;
      res.set_content(R"({"access_token":"tok-1","expires_in":3600,"token_type":"Bearer"})",
                      "application/json");
    });
    s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      authorizations.push_back(req.get_header_value("Authorization") + "|" +
                               req.get_header_value("x-goog-api-key"));
      res.set_content(google().ok_body, "application/json");
    });
  });
  const vexo::Map sa{{"type", "service_account"},
                     {"client_email", "svc@example.iam.gserviceaccount.com"},
                     {"private_key", private_key},
                     {"token_uri", server.base_url() + "/token"}};
  auto inv = build_lm_invoker({{"model_id", "google/gemini-test"},
                               {"credentials", sa},
                               {"config", vexo::Map{{"base_url", server.base_url()}}}});
  EXPECT_EQ(vexo_core::run_blocking(inv->invoke(caption_request())).text, "a caption");
  EXPECT_EQ(vexo_core::run_blocking(inv->invoke(caption_request())).text, "a caption");
  EXPECT_EQ(authorizations, (std::vector<std::string>{"Bearer tok-1|", "Bearer tok-1|"}));
  EXPECT_EQ(token_requests, 1) << "the token is cached";
}

// Environment variables set for one test and restored afterwards.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvGuard() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BuildLmInvokerTest, ChoosesInvokerEndpointAndSettings) {
  EnvGuard base("OPENAI_BASE_URL", nullptr);
  EnvGuard key("OPENAI_API_KEY", "sk-env");
  auto a = build_lm_invoker({{"model_id", "openai/gpt-4o-mini"},
                             {"config", vexo::Map{{"retry_config", vexo::Map{{"timeout", 300},
                                                                             {"max_retries", 3}}}}}});
  EXPECT_EQ(a->class_name(), "OpenAIChatCompletionsLMInvoker");
  EXPECT_EQ(dynamic_cast<OpenAIChatCompletionsLMInvoker&>(*a).base_url(), kOpenAIDefaultBaseUrl);
  EXPECT_EQ(a->retry_config().timeout, 300);
  EXPECT_EQ(a->retry_config().max_retries, 3);

  auto b = build_lm_invoker(
      {{"model_id", "openai-chat-completions/https://router.example/api/v1:qwen/qwen-2.5-vl"},
       {"config", vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value({.timeout = 12})}}}});
  EXPECT_EQ(dynamic_cast<OpenAIChatCompletionsLMInvoker&>(*b).base_url(),
            "https://router.example/api/v1");
  EXPECT_EQ(b->model_name(), "qwen/qwen-2.5-vl");
  EXPECT_EQ(b->retry_config().timeout, 12);

  auto c = build_lm_invoker({{"model_id", "openai-compatible/https://router.example/v1:m"},
                             {"config", vexo::Map{{"base_url", "http://127.0.0.1:9/v1/"}}}});
  EXPECT_EQ(dynamic_cast<OpenAIChatCompletionsLMInvoker&>(*c).base_url(), "http://127.0.0.1:9/v1")
      << "the configured base URL wins";

  EnvGuard google_key("GOOGLE_API_KEY", "g-env");
  auto d = build_lm_invoker({{"model_id", "google/gemini-2.5-flash"}});
  EXPECT_EQ(d->class_name(), "GoogleLMInvoker");
  EXPECT_EQ(dynamic_cast<GoogleLMInvoker&>(*d).base_url(), kGoogleDefaultBaseUrl);
  EXPECT_FALSE(dynamic_cast<GoogleLMInvoker&>(*d).uses_service_account());
  EnvGuard google_base("GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:9/");
  auto e = build_lm_invoker({{"model_id", "google/gemini-2.5-flash"}});
  EXPECT_EQ(dynamic_cast<GoogleLMInvoker&>(*e).base_url(), "http://127.0.0.1:9")
      << "the base URL setting of the environment";
}

TEST(BuildLmInvokerTest, RejectsBadSettings) {
  EnvGuard key("OPENAI_API_KEY", nullptr);
  EnvGuard google_key("GOOGLE_API_KEY", nullptr);
  EnvGuard base("OPENAI_BASE_URL", nullptr);
  struct Case {
    std::string label;
    vexo::Kwargs kwargs;
    std::string kind;  // "type" or "value"
  };
  const std::vector<Case> cases = {
      {"no model id", {{"credentials", "k"}}, "type"},
      {"unknown keyword", {{"model_id", "openai/m"}, {"credentials", "k"}, {"modle", 1}}, "type"},
      {"unknown config entry",
       {{"model_id", "openai/m"}, {"credentials", "k"}, {"config", vexo::Map{{"retries", 1}}}},
       "type"},
      {"config not a mapping", {{"model_id", "openai/m"}, {"config", "x"}}, "type"},
      {"model id not text", {{"model_id", 5}}, "type"},
      {"retry_config of a wrong kind",
       {{"model_id", "openai/m"}, {"credentials", "k"}, {"config", vexo::Map{{"retry_config", 3}}}},
       "type"},
      {"unparsable model id", {{"model_id", "gpt-4o"}}, "value"},
      {"unsupported provider", {{"model_id", "anthropic/claude"}, {"credentials", "k"}}, "value"},
      {"invalid retry settings",
       {{"model_id", "openai/m"},
        {"credentials", "k"},
        {"config", vexo::Map{{"retry_config", vexo::Map{{"max_retries", -1}}}}}},
       "value"},
      {"no OpenAI key", {{"model_id", "openai/m"}}, "value"},
      {"base URL not http",
       {{"model_id", "openai/m"}, {"credentials", "k"}, {"config", vexo::Map{{"base_url", "file:///x"}}}},
       "value"},
      {"unknown output transformer",
       {{"model_id", "openai/m"}, {"credentials", "k"},
        {"config", vexo::Map{{"output_transformer", "xml"}}}},
       "value"},
      {"output transformer not text",
       {{"model_id", "openai/m"}, {"credentials", "k"}, {"config", vexo::Map{{"output_transformer", 1}}}},
       "type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.kind == "type") EXPECT_THROW(build_lm_invoker(c.kwargs), vexo_core::TypeError);
    else EXPECT_THROW(build_lm_invoker(c.kwargs), vexo_core::ValueError);
  }
  // A local compatible server needs no key.
  EXPECT_NO_THROW(build_lm_invoker({{"model_id", "openai-compatible/http://127.0.0.1:9/v1:m"}}));
}


ResponseSchemaPtr segments_schema() {
  return std::make_shared<ResponseSchema>(ResponseSchema{
      .name = "Segments",
      .json_schema = vexo::parse_json(R"({"type": "object", "title": "Segments",
          "properties": {"items": {"type": "array", "items": {"type": "object",
            "properties": {"text": {"type": "string"},
                           "lang": {"anyOf": [{"type": "string"}, {"type": "null"}]},
                           "start": {"type": ["number", "null"]}},
            "required": ["text"]}}},
          "required": ["items"]})")});
}

TEST(StructuredOutputTest, BothProvidersAskForTheSchemaAndParseTheAnswer) {
  const auto schema = segments_schema();
  struct Case {
    std::string label;
    vexo::Kwargs kwargs;
    std::string reply;
    std::function<void(const json&)> check_body;
  };
  FakeProvider fake;
  const vexo::Map config{{"base_url", fake.url()}, {"response_schema", ResponseSchema::to_value(schema)},
                         {"output_analytics", true}};
  const std::vector<Case> cases = {
      {"Gemini",
       {{"model_id", "google/gemini-test"}, {"credentials", kSecret}, {"config", config}},
       R"({"candidates":[{"content":{"parts":[{"text":"```json\n{\"items\": [{\"text\": \"hi\"}]}\n```"}]},
           "finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4}})",
       [](const json& body) {
         const json& gc = body["generationConfig"];
         EXPECT_EQ(gc["responseMimeType"], "application/json");
         EXPECT_EQ(gc["responseSchema"], json::parse(R"({"type": "OBJECT",
             "required": ["items"], "properties": {"items": {"type": "ARRAY", "items": {"type": "OBJECT",
               "required": ["text"], "properties": {"text": {"type": "STRING"},
                 "lang": {"nullable": true, "type": "STRING"}, "start": {"type": "NUMBER", "nullable": true}}}}}})"));
       }},
      {"OpenAI-compatible",
       {{"model_id", "openai-compatible/" + fake.url() + "/v1:m"}, {"config", config}},
       R"({"choices":[{"message":{"content":"{\"items\": [{\"text\": \"hi\"}]}"},"finish_reason":"stop"}],
           "usage":{"prompt_tokens":3,"completion_tokens":4}})",
       [&](const json& body) {
         EXPECT_EQ(body["response_format"]["type"], "json_schema");
         EXPECT_EQ(body["response_format"]["json_schema"]["name"], "Segments");
         EXPECT_EQ(body["response_format"]["json_schema"]["schema"], vexo::to_json(schema->json_schema));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto inv = build_lm_invoker(c.kwargs);
    EXPECT_EQ(inv->response_schema(), schema);
    EXPECT_TRUE(inv->output_analytics());
    fake.script({{200, c.reply}});
    const LMOutput out = vexo_core::run_blocking(inv->invoke(caption_request()));
    EXPECT_EQ(out.structured_output, vexo::parse_json(R"({"items": [{"text": "hi"}]})"));
    EXPECT_EQ(out.token_usage, (vexo::Map{{"input_tokens", 3}, {"output_tokens", 4}}));
    c.check_body(json::parse(fake.seen().back().body));
    fake.script({{200, google().ok_body}});
    if (c.label == "Gemini") {
      EXPECT_TRUE(vexo_core::run_blocking(inv->invoke(caption_request())).structured_output.is_null())
          << "an answer that is no JSON parses to null";
    }
  }
  auto with = [&](vexo::Map extra) {
    vexo::Map cfg = extra;
    return vexo::Kwargs{{"model_id", "google/gemini-test"}, {"credentials", kSecret}, {"config", cfg}};
  };
  EXPECT_THROW(build_lm_invoker(with({{"response_schema", vexo::Map{{"type", "object"}}}})), vexo_core::TypeError);
  EXPECT_THROW(build_lm_invoker(with({{"output_analytics", "yes"}})), vexo_core::TypeError);
  EXPECT_EQ(build_lm_invoker(with({}))->response_schema(), nullptr);
}

TEST(GoogleInvokerTest, BlockedRepliesAreOutputsWithoutText) {
  FakeProvider fake;
  vexo::Kwargs kwargs = google().kwargs(fake.url());
  kwargs["config"].as_map().set("response_schema", ResponseSchema::to_value(segments_schema()));
  auto inv = build_lm_invoker(kwargs);
  for (const std::string reason : {"SAFETY", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"}) {
    SCOPED_TRACE(reason);
    fake.script({{200, R"({"candidates":[{"finishReason":")" + reason + R"("}]})"}});
    const LMOutput out = vexo_core::run_blocking(inv->invoke(caption_request()));
    EXPECT_FALSE(out.text);
    EXPECT_TRUE(out.structured_output.is_null());
    EXPECT_EQ(out.finish_details.get("finish_reason", nullptr), vexo::Value(reason));
  }
  fake.script({{200, R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})"}});
  EXPECT_EQ(vexo_core::run_blocking(inv->invoke(caption_request())).finish_details.get("finish_reason", nullptr),
            vexo::Value("PROHIBITED_CONTENT"));
  for (const char* reply : {R"({"candidates":[{"finishReason":"STOP"}]})", R"({"candidates":[]})",
                            R"({"candidates":[{"finishReason":"safety"}]})"}) {
    fake.script({{200, reply}});
    EXPECT_THROW(vexo_core::run_blocking(inv->invoke(caption_request())), MissingOutputItemError) << reply;
  }
}

TEST(GoogleInvokerTest, WithoutCredentialsEveryCallFailsWithAValueErrorCause) {
  EnvGuard google_key("GOOGLE_API_KEY", nullptr);
  auto inv = build_lm_invoker({{"model_id", "google/gemini-2.5-flash"}});
  EXPECT_EQ(dynamic_cast<GoogleLMInvoker&>(*inv).client_params(),
            (vexo::Map{{"api_key", nullptr}, {"vertexai", false}}));
  try {
    vexo_core::run_blocking(inv->invoke(caption_request()));
    FAIL() << "no error";
  } catch (const InvokerRuntimeError& e) {
    try {
      std::rethrow_exception(e.cause());
    } catch (const vexo_core::Exception& cause) {
      EXPECT_EQ(cause.type_name(), "ValueError");
    }
  }
  EnvGuard env_key("GOOGLE_API_KEY", "g-env");
  EXPECT_EQ(dynamic_cast<GoogleLMInvoker&>(*build_lm_invoker({{"model_id", "google/gemini-2.5-flash"}}))
                .client_params(),
            (vexo::Map{{"api_key", nullptr}, {"vertexai", false}}))
      << "a key from the environment is not a key given";
}

class VertexInvokerTest : public ::testing::Test {
 protected:
  VertexInvokerTest() : key_path_(auth_.write_key_file(writer_)) {}

  GoogleLMInvokerOptions options() {
    GoogleLMInvokerOptions o;
    o.model_name = "gemini-x";
    o.vertex_base_url = fake_.url();
    o.retry_config = {.timeout = 10, .max_retries = 0};
    return o;
  }
  vexo::Map info(bool with_project = true) {
    std::ifstream in(key_path_);
    vexo::Map m = vexo::parse_json(std::string(std::istreambuf_iterator<char>(in), {})).as_map();
    if (with_project) m.set("project_id", "proj-from-key");
    return m;
  }

  vexo::testing::TempDir writer_;
  vexo::testing::FakeGoogleAuth auth_;
  std::string key_path_;
  FakeProvider fake_;
};

TEST_F(VertexInvokerTest, SendsTheBearerTokenToTheProjectsLocationPath) {
  fake_.script({{200, google().ok_body}});
  struct Case {
    std::string label;
    std::function<void(GoogleLMInvokerOptions&)> set;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"contents, project and global location from the key",
       [&](auto& o) { o.credentials_info = info(); },
       "/v1/projects/proj-from-key/locations/global/publishers/google/models/gemini-x:generateContent"},
      {"file, explicit project (encoded) and location",
       [&](auto& o) {
         o.credentials_path = key_path_;
         o.project_id = "my proj/x";
         o.location = "europe-west4";
       },
       "/v1/projects/my%20proj%2Fx/locations/europe-west4/publishers/google/models/gemini-x:generateContent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GoogleLMInvokerOptions o = options();
    c.set(o);
    GoogleLMInvoker inv(o);
    EXPECT_EQ(inv.client_params(), (vexo::Map{{"api_key", nullptr}, {"vertexai", true}}));
    EXPECT_EQ(vexo_core::run_blocking(inv.invoke(caption_request())).text, "a caption");
    const Seen seen = fake_.seen().back();
    EXPECT_EQ(seen.target, c.path);
    EXPECT_EQ(header(seen, "Authorization").rfind("Bearer tok-", 0), 0u);
    EXPECT_EQ(header(seen, "x-goog-api-key"), "");
  }
  EXPECT_EQ(auth_.last_scope(), "https://www.googleapis.com/auth/cloud-platform");

  GoogleLMInvokerOptions regional = options();
  regional.vertex_base_url.clear();
  regional.credentials_info = info();
  regional.location = "us-central1";
  EXPECT_EQ(GoogleLMInvoker(regional).endpoint(),
            "https://us-central1-aiplatform.googleapis.com/v1/projects/proj-from-key/locations/us-central1/"
            "publishers/google/models/gemini-x:generateContent");
  regional.location = "global";
  EXPECT_EQ(GoogleLMInvoker(regional).endpoint().rfind("https://aiplatform.googleapis.com/v1/", 0), 0u);
}

TEST_F(VertexInvokerTest, RefusesUnusableSettingsAndKeys) {
  struct Case {
    std::string label;
    std::function<void(GoogleLMInvokerOptions&)> set;
    std::string kind;  // "value", "credentials", "file"
  };
  vexo::Map escaped = info();
  escaped.set("private_key", "-----BEGIN PRIVATE KEY-----\\nMIIEvQ\\n-----END PRIVATE KEY-----\\n");
  vexo::Map wrong_type = info();
  wrong_type.set("type", "authorized_user");
  const std::vector<Case> cases = {
      {"an API key with a service account", [&](auto& o) { o.credentials_info = info(); o.api_key = "k"; }, "value"},
      {"a location that is no host label", [&](auto& o) { o.credentials_info = info(); o.location = "evil.example/x"; },
       "value"},
      {"upper-case location", [&](auto& o) { o.credentials_info = info(); o.location = "US"; }, "value"},
      {"no project", [&](auto& o) { o.credentials_info = info(false); }, "value"},
      {"auto_upload", [&](auto& o) { o.api_key = "k"; o.auto_upload = true; }, "value"},
      {"missing key file", [&](auto& o) { o.credentials_path = key_path_ + ".missing"; }, "file"},
      {"contents of another type", [&](auto& o) { o.credentials_info = wrong_type; }, "credentials"},
      {"contents without a key", [&](auto& o) { o.credentials_info = vexo::Map{{"client_email", "a@b"}}; },
       "credentials"},
      {"escaped line breaks in the key", [&](auto& o) { o.credentials_info = escaped; }, "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GoogleLMInvokerOptions o = options();
    c.set(o);
    try {
      GoogleLMInvoker inv(o);
      ADD_FAILURE() << "no error";
    } catch (const vexo::google::CredentialsError&) {
      EXPECT_EQ(c.kind, "credentials");
    } catch (const vexo::FileNotFoundError&) {
      EXPECT_EQ(c.kind, "file");
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(c.kind, "value");
      EXPECT_EQ(std::string(e.what()).find("MIIEvQ"), std::string::npos);
    }
  }
  EXPECT_EQ(fake_.seen().size(), 0u);
}

}  // namespace
}  // namespace vexo_inference
