// End to end against loopback fakes of the two providers: presets, the
// request the model receives, the structured answer, post-processing, prompt
// context, a blocked reply and a YouTube source through a stand-in downloader.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/http_server.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_test_support.h"
#if VEXO_TEST_AUDIO_FIXTURES
#include "testing/audio_fixtures.h"
#endif

namespace vexo_multimodal::modality_converter {
namespace {

using json = nlohmann::json;
using Segments = std::vector<vexo_core::AudioTranscript>;

using lm_based_test::wav;

// Encodes standard base64 with '=' padding so the tests can compare the inline audio the fakes
// receive with the WAV bytes sent. Full three-byte groups give four characters each; a one-byte
// tail gives two characters and "==", and a two-byte tail gives three characters and "=".
std::string b64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned n = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], t[n & 63]};
  }
  if (i + 1 == s.size()) {
    const unsigned n = (unsigned char)s[i] << 16;
    out += {t[n >> 18], t[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    const unsigned n = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    out += {t[n >> 18], t[(n >> 12) & 63], t[(n >> 6) & 63], '='};
  }
  return out;
}

// The model's answer: a flat "1:30" written as 130 seconds in the second segment.
const char* kSegments =
    R"({"audio_transcripts": [{"text": "Speaker 1: hello", "start_time": 0, "end_time": 60, "lang_id": "en"},
                              {"text": "Speaker 2: halo", "start_time": 60, "end_time": 130, "lang_id": "id"}]})";

// A Gemini generateContent endpoint that checks what it is sent and answers
// with the segments (or with `finish` and no text).
class FakeGemini {
 public:
  // Registers the generateContent route when the server is built, so url() can be handed to a
  // preset as soon as the fake exists.
  FakeGemini()
      : server_([this](httplib::Server& s) {
          s.Post(R"(/v1beta/models/([^/]+):generateContent)", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server's thread, so the records it appends are guarded by
            // mutex_.
            std::lock_guard lock(mutex_);
            bodies.push_back(json::parse(req.body));
            api_keys.push_back(req.get_header_value("x-goog-api-key"));
            // Only a finishReason of "STOP" gets a content part with kSegments; any other value,
            // such as "SAFETY", sends a candidate with no text.
            json candidate = {{"finishReason", finish}};
            if (finish == "STOP") candidate["content"] = {{"role", "model"}, {"parts", {{{"text", kSegments}}}}};
            res.set_content(json({{"candidates", {candidate}}}).dump(), "application/json");
          });
        }) {}
  std::string url() const { return server_.base_url(); }

  std::mutex mutex_;
  std::vector<json> bodies;
  std::vector<std::string> api_keys;
  // Tests set this between calls to switch the next reply to a blocked one.
  std::string finish = "STOP";

 private:
  vexo::testing::HttpServer server_;
};

// The "google/" model_id prefix selects the Gemini provider, and base_url points it at the
// loopback fake in place of the real endpoint.
std::shared_ptr<LMBasedAudioToTranscript> gemini_preset(const FakeGemini& fake) {
  return LMBasedAudioToTranscript::from_preset(
      "default", vexo::Kwargs{{"model_id", "google/gemini-test"},
                              {"api_key", "test-key"},
                              {"config", vexo::Map{{"base_url", fake.url()}}}});
}

// Checks the first segment unchanged and the second normalised: start 60 stays, end 130 becomes
// 1*60+30 = 90, and lang_id "id" survives.
void expect_normalised(const Segments& out) {
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "Speaker 1: hello");
  EXPECT_EQ(out[1].start_time, 60);
  EXPECT_EQ(out[1].end_time, 90) << "130 read as 1:30 by the default post-processor";
  EXPECT_EQ(out[1].lang_id, "id");
}

TEST(LMBasedTranscriberE2ETest, GeminiPresetTranscribesAWavFile) {
  FakeGemini fake;
  auto transcriber = gemini_preset(fake);
  const vexo::Bytes audio = wav();
  expect_normalised(vexo_core::run_blocking(transcriber->convert(vexo::Value(audio))));

  // One conversion makes exactly one request; the body and header recorded by the fake show what
  // the preset actually sends.
  ASSERT_EQ(fake.bodies.size(), 1u);
  const json& body = fake.bodies[0];
  EXPECT_EQ(fake.api_keys[0], "test-key");
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], preset_audio_to_transcript::DEFAULT_SYSTEM_PROMPT);
  const json& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["text"], preset_audio_to_transcript::DEFAULT_USER_PROMPT);
  EXPECT_EQ(parts[1]["inline_data"]["mime_type"], "audio/wav");
  // The audio travels inline as base64 of the raw WAV bytes, next to the user prompt in the same
  // content.
  EXPECT_EQ(parts[1]["inline_data"]["data"], b64(audio.data));
  const json& config = body["generationConfig"];
  EXPECT_EQ(config["responseMimeType"], "application/json");
  // lang_id is not required and is nullable, so the model may leave it out or send null.
  EXPECT_EQ(config["responseSchema"]["properties"]["audio_transcripts"]["items"]["required"],
            json({"text", "start_time", "end_time"}));
  EXPECT_EQ(config["responseSchema"]["properties"]["audio_transcripts"]["items"]["properties"]["lang_id"],
            json({{"nullable", true}, {"type", "STRING"}}));

  // The provider's safety filters: the blocked next step.
  fake.finish = "SAFETY";
  // The blocked reply has no structured answer, so the converter raises a result error whose next
  // step names the safety filters.
  try {
    vexo_core::run_blocking(transcriber->convert(vexo::Value(audio)));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaResultOperationError& e) {
    EXPECT_EQ(e.message(), "The audio transcription result is missing or has an unexpected format. The model's "
                           "safety filters blocked this audio. Try different audio or another model.");
  }
}

// Same answer text through the OpenAI-style chat completions API, checking that format's request
// shape.
TEST(LMBasedTranscriberE2ETest, OpenAICompatiblePresetSendsInputAudioAndAJsonSchema) {
  std::mutex mutex;
  std::vector<json> bodies;
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      bodies.push_back(json::parse(req.body));
      res.set_content(json({{"choices", {{{"message", {{"role", "assistant"}, {"content", kSegments}}},
                                          {"finish_reason", "stop"}}}}})
                          .dump(),
                      "application/json");
    });
  });
  auto transcriber = LMBasedAudioToTranscript::from_preset(
      "gemini", vexo::Kwargs{{"model_id", "openai-compatible/" + server.base_url() + "/v1:audio-model"}});
  const vexo::Bytes audio = wav();
  expect_normalised(vexo_core::run_blocking(transcriber->convert(vexo::Value(audio))));
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body["model"], "audio-model");
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", preset_audio_to_transcript::DEFAULT_SYSTEM_PROMPT}}));
  const json& parts = body["messages"][1]["content"];
  EXPECT_EQ(parts[0], json({{"type", "text"}, {"text", preset_audio_to_transcript::DEFAULT_USER_PROMPT}}));
  // Audio goes as an input_audio part with base64 data and the format "wav" rather than a MIME
  // type.
  EXPECT_EQ(parts[1], json({{"type", "input_audio"}, {"input_audio", {{"data", b64(audio.data)}, {"format", "wav"}}}}));
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "AudioTranscripts");
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"]["required"], json({"audio_transcripts"}));
}

TEST(LMBasedTranscriberE2ETest, PromptContextReachesTheModelRendered) {
  FakeGemini fake;
  // Builds the invoker by hand, so the response schema has to be set in its config for the model
  // to return segments.
  auto invoker = vexo_inference::build_lm_invoker(
      {{"model_id", "google/gemini-test"},
       {"credentials", "test-key"},
       {"config", vexo::Map{{"base_url", fake.url()},
                            {"response_schema", vexo_inference::ResponseSchema::to_value(
                                                    AudioTranscripts::response_schema())}}}});
  // topic has no default, while language defaults to English; the checks below rest on that
  // difference.
  auto builder = std::make_shared<vexo_inference::PromptBuilder>(vexo_inference::PromptBuilderOptions{
      .system_template = "Terms of {topic}.", .user_template = "Transcribe in {language}.",
      .key_defaults = {{"language", "English"}}});
  auto transcriber = LMBasedAudioToTranscript::from_lm_components(builder, invoker);
  const vexo::Value audio(wav());
  // Reads the last request only, joining the rendered system and user texts.
  auto sent = [&] {
    const json& b = fake.bodies.back();
    return b["systemInstruction"]["parts"][0]["text"].get<std::string>() + " | " +
           b["contents"][0]["parts"][0]["text"].get<std::string>();
  };
  transcriber->set_prompt_context(vexo::Map{{"topic", "cardiology"}, {"language", "Indonesian"}});
  vexo_core::run_blocking(transcriber->convert(audio));
  EXPECT_EQ(sent(), "Terms of cardiology. | Transcribe in Indonesian.");
  // A call's own prompt_context replaces the cached one instead of merging with it: topic comes
  // from the call and language falls back to the key default "English".
  vexo_core::run_blocking(transcriber->convert(audio, {{"prompt_context", vexo::Map{{"topic", "law"}}}}));
  EXPECT_EQ(sent(), "Terms of law. | Transcribe in English.") << "the call's context alone";
  vexo_core::run_blocking(transcriber->convert(audio));
  EXPECT_EQ(sent(), "Terms of cardiology. | Transcribe in Indonesian.") << "the cache is kept";
  // With the cache cleared and no default for topic, the template cannot be rendered and the
  // conversion fails before any request, which is why only three bodies arrive.
  transcriber->clear_prompt_context();
  EXPECT_THROW(vexo_core::run_blocking(transcriber->convert(audio)), exceptions::MediaOperationConfigError)
      << "topic has no value once cleared";
  EXPECT_EQ(fake.bodies.size(), 3u);
}

#if VEXO_TEST_AUDIO_FIXTURES
// The fake downloader writes `audio` into the scratch directory, and the converter sends those
// bytes as if they came from the URL.
TEST(LMBasedTranscriberE2ETest, AYouTubeUrlIsDownloadedByTheConfiguredDownloader) {
  FakeGemini fake;
  auto transcriber = gemini_preset(fake);
  const auto scratch = vexo::tempfiles::TempDir::create("vexo-lmasr-yt-");
  const vexo::Bytes audio = wav(800);
  vexo_testing::FakeDownloader downloader(scratch.path().string(), audio);
  // A full watch URL with extra query parameters and a scheme-less short link both resolve to the
  // same video.
  for (const char* url : {"https://www.youtube.com/watch?v=vid123&t=SECRET", "youtu.be/vid123"}) {
    SCOPED_TRACE(url);
    expect_normalised(vexo_core::run_blocking(transcriber->convert(vexo::Value(url))));
    EXPECT_EQ(fake.bodies.back()["contents"][0]["parts"][1]["inline_data"]["data"], b64(audio.data));
  }
  // A failed download becomes a source read error that keeps the underlying error as its cause,
  // names the source only as "the YouTube URL" and leaves the URL's query text out of the message.
  downloader.mode("fail");
  try {
    vexo_core::run_blocking(transcriber->convert(vexo::Value("https://youtu.be/vid123?t=SECRET")));
    ADD_FAILURE() << "no error";
  } catch (const exceptions::MediaSourceReadError& e) {
    EXPECT_EQ(e.message().find("SECRET"), std::string::npos);
    EXPECT_NE(e.message().find("the YouTube URL"), std::string::npos);
    EXPECT_TRUE(e.cause());
  }
  // Only the two successful downloads reached the model; the failed one sent nothing.
  EXPECT_EQ(fake.bodies.size(), 2u);
}
#else
// Keeps the test's name in the list when the fixtures are left out of the build, and reports it as
// skipped.
TEST(LMBasedTranscriberE2ETest, AYouTubeUrlIsDownloadedByTheConfiguredDownloader) {
  GTEST_SKIP() << "built without the audio fixtures (VEXO_WITH_AUDIO off)";
}
#endif

}  // namespace
}  // namespace vexo_multimodal::modality_converter
