// The Qwen3-ASR engine against a loopback chat-completions fake: the request
// on the wire, sources, prompts, reply checks and failure translation.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/jwt/jwt.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"

namespace vexo_multimodal::modality_converter {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using vexo_core::AudioTranscript;

// With the default segment granularity, this reply parses to one English segment, "Hello world.".
constexpr const char* kReply =
    "<|language|>English<|text|>Hello world.<|timestamps|><|0.0|>Hello<|0.5|> <|0.5|>world.<|1.0|>";

// The scripted answer. null_content sends JSON null as the content, no_choices sends an empty
// choices array, and stall holds the reply for five seconds so that a short client timeout fires
// first.
struct Answer {
  int status = 200;
  std::string content = kReply;
  bool null_content = false;
  std::string finish_reason = "stop";
  bool no_choices = false;
  bool stall = false;
};

// A chat-completions server that records each request body and answers as
// scripted.
class FakeQwen {
 public:
  // The handler records the body and Authorization header and copies the answer under the mutex.
  // It builds the reply outside the lock. Any non-200 status gets a fixed error body, whatever the
  // content.
  FakeQwen()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            Answer a;
            {
              std::lock_guard lock(mutex_);
              bodies_.push_back(req.body);
              authorizations_.push_back(req.get_header_value("Authorization"));
              a = answer_;
            }
            if (a.stall) server_.stall(5s);
            res.status = a.status;
            json choice = {{"index", 0},
                           {"message", {{"role", "assistant"},
                                        {"content", a.null_content ? json(nullptr) : json(a.content)}}},
                           {"finish_reason", a.finish_reason}};
            json body = {{"id", "c1"}, {"choices", a.no_choices ? json::array() : json::array({choice})}};
            res.set_content(a.status == 200 ? body.dump() : R"({"error":{"message":"no"}})",
                            "application/json");
          });
        }) {}

  // The engine's base_url is the server root plus /v1, so the client's chat-completions path
  // reaches the route registered above.
  std::string url() const { return server_.base_url() + "/v1"; }
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  // last_body and last_authorization read the most recent request and need at least one to have
  // been recorded.
  json last_body() {
    std::lock_guard lock(mutex_);
    return json::parse(bodies_.back());
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }
  std::string last_authorization() {
    std::lock_guard lock(mutex_);
    return authorizations_.back();
  }

 private:
  std::mutex mutex_;
  Answer answer_;
  std::vector<std::string> bodies_;
  std::vector<std::string> authorizations_;
  // server_ is declared last, so it is built after the mutex and lists its handler touches and
  // destroyed before them.
  vexo::testing::HttpServer server_;
};

// Retries are turned off so that each convert sends exactly one request, and count() and
// last_body() always describe the call just made.
std::shared_ptr<ASRBasedQwenAudioToText> engine(const FakeQwen& fake, QwenAsrOptions o = {}) {
  o.base_url = fake.url();
  auto e = std::make_shared<ASRBasedQwenAudioToText>(std::move(o));
  e->client().set_max_retries(0);
  return e;
}

// Drives the engine's coroutine through vexo::testing::run. Errors thrown by the engine reach the
// caller, which the failure tests rely on.
std::vector<AudioTranscript> convert(ASRBasedQwenAudioToText& e, vexo::Value source) {
  return vexo::testing::run(e.convert(std::move(source)));
}

// 1600 frames at 16000 Hz: a tenth of a second of audio.
vexo::Bytes wav() { return vexo_testing::make_audio({.sample_rate = 16000, .frames = 1600}); }

// With default options the key is "EMPTY", there is no prompt, so the content holds only the audio
// part, and align_text is left out entirely.
TEST(QwenAsrEngine, SendsExactlyTheDocumentedBody) {
  FakeQwen fake;
  auto e = engine(fake);
  const auto segments = convert(*e, vexo::Value(wav()));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "Hello world.");
  EXPECT_EQ(segments[0].lang_id, "en");
  EXPECT_EQ(fake.last_authorization(), "Bearer EMPTY");

  const json body = fake.last_body();
  EXPECT_EQ(body["model"], "Qwen/Qwen3-ASR-1.7B");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.01);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_FALSE(body.contains("align_text"));
  ASSERT_EQ(body["messages"].size(), 1u);
  const json& message = body["messages"][0];
  EXPECT_EQ(message["role"], "user");
  ASSERT_EQ(message["content"].size(), 1u) << "no prompt, no text part";
  EXPECT_EQ(message["content"][0]["type"], "audio_url");
  const std::string uri = message["content"][0]["audio_url"]["url"];
  EXPECT_EQ(uri, "data:audio/wav;base64," + vexo::jwt::base64(wav().data));
  EXPECT_EQ(body.dump().find("audio transcription request"), std::string::npos)
      << "the placeholder message never reaches the wire";
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // json here is ordered_json, so iteration follows the order of keys in the received body and
  // checks the order the engine wrote them in.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "temperature", "max_tokens"}));
}

// The expected text is the system template, then the user template, both rendered with
// topic=cardiology. They are joined by a blank line when both are present; either one alone is
// sent as is.
TEST(QwenAsrEngine, PromptPartsAlignTextAndDataUriTypes) {
  FakeQwen fake;
  struct Case {
    const char* name;
    std::string system, user;
    std::optional<std::string> align;
    std::optional<std::string> expected_text;
  };
  // align_text is sent only when it is set and non-empty. The empty string in the first case and
  // the nullopt in the last both leave it out.
  const Case cases[] = {
      {"system only", "Medical terms.", "", "", "Medical terms."},
      {"both", "Sys {topic}", "User {topic}", "Hello world.", "Sys cardiology\n\nUser cardiology"},
      {"user only", "", "Names: {topic}", std::nullopt, "Names: cardiology"},
  };
  for (const Case& c : cases) {
    auto builder = std::make_shared<const vexo_inference::PromptBuilder>(
        vexo_inference::PromptBuilderOptions{.system_template = c.system, .user_template = c.user});
    QwenAsrOptions o;
    o.prompt = builder;
    o.align_text = c.align;
    auto e = engine(fake, o);
    e->set_prompt_context(vexo::Map{{"topic", "cardiology"}});
    convert(*e, vexo::Value(wav()));
    const json body = fake.last_body();
    const json& parts = body["messages"][0]["content"];
    ASSERT_EQ(parts.size(), 2u) << c.name;
    // The text part comes first and the audio part second.
    EXPECT_EQ(parts[0], (json{{"type", "text"}, {"text", *c.expected_text}})) << c.name;
    EXPECT_EQ(parts[1]["type"], "audio_url");
    EXPECT_EQ(body.contains("align_text"), c.align && !c.align->empty()) << c.name;
    if (c.align && !c.align->empty()) {
      EXPECT_EQ(body["align_text"], *c.align);
    }
  }
  // FLAC goes as audio/flac, bytes the reader cannot open as audio/wav.
  auto e = engine(fake);
  // The data URI's MIME type follows the detected container. rfind with position 0 tests only the
  // prefix.
  convert(*e, vexo::Value(vexo_testing::make_audio({.container = vexo_testing::AudioContainer::Flac})));
  EXPECT_EQ(std::string(fake.last_body()["messages"][0]["content"][0]["audio_url"]["url"]).rfind(
                "data:audio/flac;base64,", 0),
            0u);
  EXPECT_EQ(e->_build_audio_data_uri(vexo::Bytes(std::string("\0\0\0\x18" "ftypmp42", 12))).rfind(
                "data:audio/wav;base64,", 0),
            0u);
}

// All four source kinds (bytes, file path, base64 text and an http URL on a local server) must
// reach the wire as the same inline data URI of the original bytes. Even the URL source is fetched
// and sent inline.
TEST(QwenAsrEngine, SourcesAsBytesPathBase64AndUrl) {
  FakeQwen fake;
  const vexo::Bytes audio = wav();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qwen-asr-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "talk.wav").string();
  std::ofstream(path, std::ios::binary) << audio.data;
  vexo::testing::HttpServer media([&](httplib::Server& s) {
    s.Get("/talk.wav", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(audio.data, "audio/wav");
    });
  });
  auto e = engine(fake);
  const vexo::Value sources[] = {vexo::Value(audio), vexo::Value(path),
                                 vexo::Value(vexo::jwt::base64(audio.data)),
                                 vexo::Value(media.base_url() + "/talk.wav")};
  for (const vexo::Value& source : sources) {
    EXPECT_EQ(convert(*e, source).size(), 1u);
    EXPECT_EQ(std::string(fake.last_body()["messages"][0]["content"][0]["audio_url"]["url"]),
              "data:audio/wav;base64," + vexo::jwt::base64(audio.data));
  }
  std::filesystem::remove_all(dir);
}

TEST(QwenAsrEngine, BadInputIsRefusedBeforeAnyRequest) {
  FakeQwen fake;
  auto e = engine(fake);
  // A PNG signature and its IHDR chunk (1x1, 8-bit RGB) with the chunk's CRC.
  static const char header[] =
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde";
  const std::string png(header, sizeof header - 1);
  ASSERT_EQ(png.size(), 33u);
  try {
    convert(*e, vexo::Value(vexo::Bytes(png)));
    ADD_FAILURE();
  } catch (const exceptions::MediaInputUnsupportedError& err) {
    EXPECT_EQ(err.supported_mime_types(), (std::vector<std::string>{"audio/*"}));
    EXPECT_EQ(err.debug_info.at("size_bytes").as_int(), 33);
  }
  // A missing path is reported with its file name only; the directory part stays out of the
  // message.
  EXPECT_THROW(convert(*e, vexo::Value("missing/dir/talk.wav")), exceptions::MediaSourceNotFoundError);
  try {
    convert(*e, vexo::Value("missing/dir/talk.wav"));
  } catch (const exceptions::MediaSourceNotFoundError& err) {
    EXPECT_NE(std::string(err.what()).find("talk.wav"), std::string::npos);
    EXPECT_EQ(std::string(err.what()).find("missing/dir"), std::string::npos);
  }
  // Text that is neither an existing path, nor base64 audio, nor a URL is refused as invalid
  // input.
  EXPECT_THROW(convert(*e, vexo::Value("no audio here")), exceptions::MediaInputInvalidError);
  // None of the refusals above sent a request.
  EXPECT_EQ(fake.count(), 0u);
  // Unrecognised bytes go on (and fail only at the server's answer here).
  fake.answer({.content = "plain words"});
  // 64 zero bytes match no known format yet are still sent. The tagless reply falls back to one
  // untimed segment with the whole text.
  EXPECT_EQ(convert(*e, vexo::Value(vexo::Bytes(std::string(64, '\0'))))[0].text, "plain words");
}

// Each unusable reply raises MediaResultOperationError whose message holds the case's next step. A
// length stop with empty content is reported like empty content, not as a token limit.
TEST(QwenAsrEngine, RepliesThatCannotBeUsed) {
  FakeQwen fake;
  auto e = engine(fake);
  struct Case {
    Answer answer;
    std::string next_step;
  };
  const Case cases[] = {
      {{.no_choices = true}, "Check that the endpoint serves a Qwen3-ASR model, then try again."},
      {{.content = "  \n "}, "Try again, and contact the application owner if it persists."},
      {{.null_content = true}, "Try again, and contact the application owner if it persists."},
      {{.content = "x", .finish_reason = "length"}, "Increase max_tokens, or use shorter audio."},
      {{.content = "", .finish_reason = "length"},
       "Try again, and contact the application owner if it persists."},
  };
  for (const Case& c : cases) {
    fake.answer(c.answer);
    try {
      convert(*e, vexo::Value(wav()));
      ADD_FAILURE() << c.next_step;
    } catch (const exceptions::MediaResultOperationError& err) {
      EXPECT_NE(std::string(err.what()).find(c.next_step), std::string::npos) << err.what();
    }
  }
}

// A 401 becomes a configuration error that names api_key and carries no cause. A 500 becomes an
// operation failure.
TEST(QwenAsrEngine, ClientFailuresBecomeLibraryErrorsWithoutCause) {
  FakeQwen fake;
  auto e = engine(fake);
  fake.answer({.status = 401});
  try {
    convert(*e, vexo::Value(wav()));
    ADD_FAILURE();
  } catch (const exceptions::ComponentConfigError& err) {
    EXPECT_NE(std::string(err.what()).find("api_key"), std::string::npos);
    EXPECT_EQ(err.cause(), nullptr);
  }
  fake.answer({.status = 500});
  EXPECT_THROW(convert(*e, vexo::Value(wav())), exceptions::MediaOperationFailedError);
  fake.answer({.stall = true});
  // The timeout is shortened only here, so the earlier calls ran with the client's own timeout.
  // 200 ms ends well before the five-second stall.
  e->client().set_timeout(200ms);
  EXPECT_THROW(convert(*e, vexo::Value(wav())), exceptions::MediaOperationTimeoutError);
}

// Bad granularities are refused while the openai package is hidden, and valid defaults then fail
// for the missing backend. So granularity is checked before backend availability.
TEST(QwenAsrEngine, ConfigurationChecks) {
  for (const char* g : {"words", "segments", "sentence"}) {
    vexo_core::ScopedUnavailablePackagesForTesting off({"openai"});
    try {
      ASRBasedQwenAudioToText e({.timestamp_granularity = g});
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& err) {
      EXPECT_EQ(std::string(err.what()),
                "ASRBasedQwenAudioToText needs a valid timestamp_granularity. Use word or segment.");
    }
  }
  {
    vexo_core::ScopedUnavailablePackagesForTesting off({"openai"});
    EXPECT_THROW(ASRBasedQwenAudioToText e(QwenAsrOptions{}), exceptions::MediaBackendUnavailableError);
  }
  // A time-out is a number of seconds, 0 being no limit; negative and NaN
  // values mean nothing and are refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Timeout {
    double seconds;
    std::optional<std::chrono::milliseconds> limit;  // nullopt: refused
  } timeouts[] = {{-1, std::nullopt},   {-1e-9, std::nullopt}, {nan, std::nullopt},
                  {-inf, std::nullopt}, {0, 0ms},              {0.0004, 1ms},
                  {2.5, 2500ms},        {inf, 0ms},            {1e300, 0ms}};
  for (const Timeout& t : timeouts) {
    SCOPED_TRACE(t.seconds);
    if (t.limit) {
      // Accepted values go through from_kwargs; refused ones are tried through the constructor.
      auto from_kwargs = ASRBasedQwenAudioToText::from_kwargs({{"timeout", t.seconds}});
      EXPECT_EQ(from_kwargs->client().timeout(), *t.limit);
      continue;
    }
    try {
      ASRBasedQwenAudioToText e({.timeout = t.seconds});
      ADD_FAILURE() << "accepted";
    } catch (const exceptions::ComponentConfigError& err) {
      EXPECT_EQ(std::string(err.what()),
                "ASRBasedQwenAudioToText needs a valid timeout. Set timeout to a number of seconds "
                "greater than 0, or to 0 for no limit.");
      // Refused timeouts are tagged with the configure stage in debug_info.
      EXPECT_EQ(err.debug_info.at("stage"), "configure");
    }
  }
  const vexo::KwargsSpec& spec = ASRBasedQwenAudioToText::init_spec();
  // The spec lists the keyword names in their declared order.
  EXPECT_EQ(spec.named_parameters(),
            (std::vector<std::string>{"api_key", "model", "base_url", "prompt", "align_text",
                                      "temperature", "max_tokens", "timestamp_granularity",
                                      "segment_gap_threshold", "proxy", "timeout"}));
  auto built = ASRBasedQwenAudioToText::from_kwargs({{"timestamp_granularity", "word"}});
  EXPECT_EQ(built->timestamp_granularity(), "word");
  // An unknown keyword name raises TypeError instead of being ignored.
  EXPECT_THROW(ASRBasedQwenAudioToText::from_kwargs({{"granularity", "word"}}), vexo_core::TypeError);
  // The alias is the same class.
  static_assert(std::is_same_v<QwenAsrAudioToText, ASRBasedQwenAudioToText>);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
