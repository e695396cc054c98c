// The OpenAI-compatible client against a loopback fake: settings, request
// shapes, status mapping, retries and the guards on the key.
#include "support/openai/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/http_server.h"
#include "testing/run_awaitable.h"

namespace vexo::openai {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The key contains "SECRET" so the status test can search each error message for that word and
// show the key never leaks into it.
constexpr const char* kKey = "sk-test-SECRET-42";

// One scripted answer of the fake; the defaults are a 200 JSON reply with an empty choices list,
// which a chat call turns into zero choices.
struct Reply {
  int status = 200;
  std::string body = R"({"choices":[]})";
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // When true the handler passes 5 s to server_.stall before answering, far past the 200 ms
  // timeout that the transfer test sets.
  bool stall = false;
};

// Answers the scripted replies in order (the last one again once used up) and
// records each request.
class Fake {
 public:
  // The server is built with a callback that registers the handler; the handler captures this and
  // reads script_, mutex_ and requests_, which are declared before server_ and so already exist.
  explicit Fake(std::vector<Reply> script)
      : script_(std::move(script)), server_([this](httplib::Server& s) {
          auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
              // The lock covers only recording the request and picking its reply, so a stalling
              // reply does not hold up other requests.
              std::lock_guard lock(mutex_);
              requests_.push_back(req);
              // With a three-reply script, requests 1 to 3 take indexes 0, 1 and 2, and a fourth
              // takes min(3, 2) = 2, repeating the last reply; script_ must not be empty.
              reply = script_[std::min(requests_.size() - 1, script_.size() - 1)];
            }
            if (reply.stall) server_.stall(5s);
            res.status = reply.status;
            for (const auto& [k, v] : reply.headers) res.set_header(k, v);
            res.set_content(reply.body, reply.content_type);
          };
          // The pattern matches every POST path, so the tests check the path on the recorded
          // requests rather than by routing.
          s.Post(".*", handler);
        }) {}

  std::string url() const { return server_.base_url() + "/v1"; }
  // Returns a copy taken under the lock, so a test can inspect it while the server thread may
  // still be appending.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::vector<Reply> script_;
  std::mutex mutex_;
  std::vector<httplib::Request> requests_;
  // Declared last so it is built after, and destroyed before, the fields its handler uses.
  vexo::testing::HttpServer server_;
};

// Sets or removes environment variables; restores them on destruction.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [name, value] : vars) set(name, value);
  }
  // Restoring in reverse order undoes repeated sets of one name correctly: removing OPENAI_API_KEY
  // and then setting it to "from-env" saves the original first and "unset" second, so reversal
  // applies "unset" and then the original.
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  // nullopt removes the variable; the 1 passed to setenv overwrites any current value.
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A 2 s timeout and 1 to 50 ms back-off keep the tests fast; with the default of 0 retries a
// failing status throws after exactly one request.
Client quick_client(const std::string& url, int retries = 0) {
  Client c({.api_key = kKey, .base_url = url, .timeout = 2s, .max_retries = retries,
            .initial_retry_delay = 1ms, .max_retry_delay = 50ms});
  return c;
}

ChatCompletion chat(Client& client, ChatCompletionRequest request) {
  return vexo::testing::run(client.chat_completions(std::move(request)));
}

// With both variables removed, a keyless client throws an OpenAIError that names OPENAI_API_KEY
// and is not an APIError, since no API call took place.
TEST(OpenAIClient, KeyAndBaseUrlFallBackToTheEnvironment) {
  EnvGuard env({{"OPENAI_API_KEY", std::nullopt}, {"OPENAI_BASE_URL", std::nullopt}});
  try {
    Client c;
    FAIL() << "a client without a key";
  } catch (const OpenAIError& e) {
    EXPECT_NE(std::string(e.what()).find("OPENAI_API_KEY"), std::string::npos);
    EXPECT_EQ(dynamic_cast<const APIError*>(&e), nullptr);
  }
  // An explicit key with no base URL, and OPENAI_BASE_URL unset, gives the public default.
  EXPECT_EQ(Client({.api_key = "k"}).base_url(), "https://api.openai.com/v1");
  env.set("OPENAI_API_KEY", "from-env");
  // The trailing slash given here is expected to be stripped from base_url().
  env.set("OPENAI_BASE_URL", "http://127.0.0.1:1/v1/");
  Client c;
  EXPECT_EQ(c.base_url(), "http://127.0.0.1:1/v1");
  EXPECT_EQ(c.timeout(), 600s);
  EXPECT_EQ(c.max_retries(), 2);
}

// The "messages" in extra_body must replace the typed placeholder list, and a choice whose content
// is null must come back without content.
TEST(OpenAIClient, ChatBodyMergesExtraFieldsOverTheTypedOnes) {
  Fake fake(std::vector<Reply>{{.body = R"({"choices":[{"message":{"content":"hi"},"finish_reason":"stop"},
                                     {"message":{"content":null},"finish_reason":null}]})"}});
  Client client = quick_client(fake.url());
  ChatCompletionRequest request{.model = "m-1",
                                .messages = vexo::List{vexo::Map{{"role", "user"}, {"content", "placeholder"}}},
                                .temperature = 0.01,
                                .max_tokens = 1024};
  request.extra_body.set("messages", vexo::List{vexo::Map{{"role", "user"}, {"content", "real"}}});
  request.extra_body.set("align_text", "Hello");
  const ChatCompletion reply = chat(client, std::move(request));
  ASSERT_EQ(reply.choices.size(), 2u);
  EXPECT_EQ(reply.choices[0].content, "hi");
  EXPECT_EQ(reply.choices[0].finish_reason, "stop");
  EXPECT_FALSE(reply.choices[1].content.has_value());

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].get_header_value("Authorization"), std::string("Bearer ") + kKey);
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.01);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"real"}])"));
  EXPECT_EQ(body["align_text"], "Hello");
  // The placeholder text must be absent from the whole body, not only from the messages field.
  EXPECT_EQ(seen[0].body.find("placeholder"), std::string::npos);
}

TEST(OpenAIClient, TranscriptionIsMultipartWithOptionalFieldsOnlyWhenGiven) {
  Fake fake(std::vector<Reply>{{.body = R"({"text":"hello","segments":[]})"}});
  Client client = quick_client(fake.url());
  // The explicit length keeps the embedded NUL, at which the const char* constructor alone would
  // stop; the CR, LF and "--" are bytes that also occur in multipart framing.
  const std::string audio("RIFF\0\x01\x02\r\n--x", 13);
  // The same request is sent twice, first with language and prompt set and then without them.
  for (bool with_optional : {true, false}) {
    TranscriptionRequest request{.model = "whisper-1",
                                 .file = {.name = "audio.flac", .bytes = audio, .mime = "audio/flac"},
                                 .response_format = "verbose_json",
                                 .temperature = 0.0,
                                 .timestamp_granularities = {"segment"}};
    if (with_optional) {
      request.language = "en";
      request.prompt = "Names: Ada";
    }
    const vexo::Value reply =
        vexo::testing::run(client.audio_transcriptions(std::move(request)));
    EXPECT_EQ(reply.as_map().at("text").as_string(), "hello");
  }
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const httplib::Request& r = seen[i];
    EXPECT_EQ(r.path, "/v1/audio/transcriptions");
    EXPECT_EQ(r.get_header_value("Authorization"), std::string("Bearer ") + kKey);
    ASSERT_TRUE(r.has_file("file"));
    EXPECT_EQ(r.get_file_value("file").filename, "audio.flac");
    EXPECT_EQ(r.get_file_value("file").content_type, "audio/flac");
    EXPECT_EQ(r.get_file_value("file").content, audio);
    EXPECT_EQ(r.get_file_value("model").content, "whisper-1");
    EXPECT_EQ(r.get_file_value("response_format").content, "verbose_json");
    // A temperature of zero is still given, so the field is sent as "0.0" rather than left out.
    EXPECT_EQ(r.get_file_value("temperature").content, "0.0");
    EXPECT_EQ(r.get_file_value("timestamp_granularities[]").content, "segment");
    // Only the first request (i == 0) carried language and prompt, so only it may have those
    // fields.
    EXPECT_EQ(r.has_file("language"), i == 0);
    EXPECT_EQ(r.has_file("prompt"), i == 0);
  }
  EXPECT_EQ(seen[0].get_file_value("prompt").content, "Names: Ada");
}

// Each row gets a fresh fake whose error body repeats the key and whose Location header points
// elsewhere; 302 has no class of its own and so maps to APIStatusError itself.
TEST(OpenAIClient, StatusesMapToTheirErrorsWithoutTheKeyOrBody) {
  struct Row {
    int status;
    std::string type_name;
  };
  const Row rows[] = {{400, "BadRequestError"},     {401, "AuthenticationError"},
                      {403, "PermissionDeniedError"}, {404, "NotFoundError"},
                      {422, "UnprocessableEntityError"}, {429, "RateLimitError"},
                      {500, "InternalServerError"},  {302, "APIStatusError"}};
  for (const Row& row : rows) {
    Fake fake(std::vector<Reply>{{.status = row.status,
                .body = std::string(R"({"error":{"message":"bad key )") + kKey + R"("}})",
                .headers = {{"Location", "http://127.0.0.1:1/elsewhere"}}}});
    Client client = quick_client(fake.url());
    ChatCompletionRequest request{.model = "m"};
    try {
      chat(client, std::move(request));
      ADD_FAILURE() << row.status;
    } catch (const APIStatusError& e) {
      EXPECT_EQ(e.type_name(), row.type_name);
      EXPECT_EQ(e.status_code(), row.status);
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
    // With 0 retries even 429 and 500 give one request, and the 302 is not followed to its
    // Location.
    EXPECT_EQ(fake.requests().size(), 1u) << "no redirect is followed, no retry without retries";
  }
}

// The script is 429 with a Retry-After header, then 503, then success; two retries allow exactly
// three attempts.
TEST(OpenAIClient, RetriesTransientFailuresAndHonoursRetryAfter) {
  Fake fake(std::vector<Reply>{{.status = 429, .headers = {{"Retry-After", "0.02"}}},
             {.status = 503},
             {.body = R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})"}});
  Client client = quick_client(fake.url(), 2);
  ChatCompletionRequest request{.model = "m"};
  EXPECT_EQ(chat(client, std::move(request)).choices.at(0).content, "ok");
  ASSERT_EQ(fake.requests().size(), 3u);
  // Each attempt sends the whole body again.
  for (const httplib::Request& r : fake.requests()) EXPECT_EQ(json::parse(r.body)["model"], "m");

  // Not retried: a plain client error, and retries used up.
  Fake rejected(std::vector<Reply>{{.status = 400}});
  Client c2 = quick_client(rejected.url(), 2);
  ChatCompletionRequest r2{.model = "m"};
  EXPECT_THROW(chat(c2, std::move(r2)), BadRequestError);
  EXPECT_EQ(rejected.requests().size(), 1u);
  Fake failing(std::vector<Reply>{{.status = 500}});
  Client c3 = quick_client(failing.url(), 1);
  ChatCompletionRequest r3{.model = "m"};
  EXPECT_THROW(chat(c3, std::move(r3)), InternalServerError);
  EXPECT_EQ(failing.requests().size(), 2u);
}

// Worked numbers: retry 1 is 500 × 2 = 1000 ms; retry 10 would be 500 × 1024 ms, capped at 8000;
// jitter 0.99 removes 500 × 0.25 × 0.99 = 123.75 ms, leaving 376; a Retry-After of "3" within the
// cap gives 3000 ms with no jitter applied.
TEST(OpenAIClient, BackOffDoublesUpToTheCapAndReadsRetryAfter) {
  ClientOptions o{.initial_retry_delay = 500ms, .max_retry_delay = 8s};
  EXPECT_EQ(detail::retry_delay(0, std::nullopt, o, 0.0), 500ms);
  EXPECT_EQ(detail::retry_delay(1, std::nullopt, o, 0.0), 1000ms);
  EXPECT_EQ(detail::retry_delay(10, std::nullopt, o, 0.0), 8000ms);
  EXPECT_EQ(detail::retry_delay(0, std::nullopt, o, 0.99), 376ms);
  EXPECT_EQ(detail::retry_delay(0, std::string("3"), o, 0.5), 3000ms);
  // Past the cap, malformed or a date: the back-off instead.
  for (const char* ra : {"120", "-1", "soon", "Wed, 21 Oct 2015 07:28:00 GMT"})
    EXPECT_EQ(detail::retry_delay(0, std::string(ra), o, 0.0), 500ms) << ra;
}

// Three failures: a stalled reply past a 200 ms timeout, a port with no listener, and 200 replies
// whose bodies are not the JSON object expected.
TEST(OpenAIClient, TransferFailuresAndBadRepliesRaiseTheirKinds) {
  {
    Fake stalled(std::vector<Reply>{{.stall = true}});
    Client client = quick_client(stalled.url());
    client.set_timeout(200ms);
    ChatCompletionRequest request{.model = "m"};
    EXPECT_THROW(chat(client, std::move(request)), APITimeoutError);
  }
  {
    // A port nobody listens on: bind one, then let it go.
    std::string url;
    { Fake gone(std::vector<Reply>{{}}); url = gone.url(); }
    // The URL names a port the destroyed fake had bound, so nothing listens there and the attempt
    // fails to connect.
    Client client = quick_client(url);
    ChatCompletionRequest request{.model = "m"};
    try {
      chat(client, std::move(request));
      ADD_FAILURE();
    } catch (const APIConnectionError& e) {
      EXPECT_EQ(e.type_name(), "APIConnectionError");
    }
  }
  for (const char* body : {"<html>oops</html>", "[1, 2]"}) {
    Fake fake(std::vector<Reply>{{.body = body, .content_type = "text/html"}});
    Client client = quick_client(fake.url());
    ChatCompletionRequest request{.model = "m"};
    // Both a non-JSON body and a JSON array, which is not an object, are rejected even though the
    // status is 200.
    EXPECT_THROW(chat(client, std::move(request)), APIResponseValidationError) << body;
  }
}

}  // namespace
}  // namespace vexo::openai
