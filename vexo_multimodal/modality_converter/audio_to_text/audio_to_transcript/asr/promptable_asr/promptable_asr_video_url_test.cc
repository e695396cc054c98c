// Both promptable engines given the URL of a video: the downloader fetches it
// from a loopback site, its audio track goes to the service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "support/jwt/jwt.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "testing/video_site.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

namespace vexo_multimodal::modality_converter {
namespace {

using json = nlohmann::json;

// Both endpoints; keeps the audio each request carried.
class FakeService {
 public:
  // Serves both routes on one loopback server. Each route keeps the MIME type and the decoded
  // audio of the last request it received, then answers with a fixed transcript whose text the
  // test expects as the first segment.
  FakeService()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            // Reads the URL of the audio_url part, the last content part of the first message.
            // Everything up to and including the comma, e.g. "data:audio/mpeg;base64,", is kept as
            // the type, and the rest is base64-decoded.
            const std::string uri = json::parse(req.body)["messages"][0]["content"].back()["audio_url"]["url"];
            keep(uri.substr(0, uri.find(',') + 1), vexo::jwt::base64_decode(uri.substr(uri.find(',') + 1)));
            res.set_content(
                R"({"choices":[{"message":{"content":"<|language|>English<|text|>Hello world."},"finish_reason":"stop"}]})",
                "application/json");
          });
          s.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            // The multipart upload gives the type and the bytes directly.
            const auto& file = req.get_file_value("file");
            keep(file.content_type, file.content);
            res.set_content(R"({"language":"english","text":"Hello world.","segments":[{"text":"Hello world.","start":0.0,"end":1.5}]})",
                            "application/json");
          });
        }) {}
  // The base URL with the /v1 prefix that both routes sit under.
  std::string url() const { return server_.base_url() + "/v1"; }
  std::string type() {
    // Read under the mutex because the handlers may run on another thread.
    std::lock_guard lock(mutex_);
    return type_;
  }
  std::string audio() {
    std::lock_guard lock(mutex_);
    return audio_;
  }

 private:
  void keep(std::string type, std::string audio) {
    std::lock_guard lock(mutex_);
    type_ = std::move(type);
    audio_ = std::move(audio);
  }
  std::mutex mutex_;
  std::string type_, audio_;
  // Declared last, so it is constructed after the mutex and strings that its handlers use, and
  // destroyed before them.
  vexo::testing::HttpServer server_;
};

// One engine under test, with the MIME type and channel count the service should see from it.
struct EngineCase {
  const char* name;
  std::function<std::vector<vexo_core::AudioTranscript>(const std::string& base_url, vexo::Value source)> convert;
  // What the service is told the audio is.
  const char* type;
  int channels;
};

std::vector<vexo_core::AudioTranscript> qwen(const std::string& base_url, vexo::Value source) {
  // Points the engine at the fake service with retries off, so a failed request fails at once,
  // then runs the conversion to completion.
  ASRBasedQwenAudioToText e({.base_url = base_url});
  e.client().set_max_retries(0);
  return vexo::testing::run(e.convert(std::move(source)));
}

std::vector<vexo_core::AudioTranscript> whisper(const std::string& base_url, vexo::Value source) {
  // This engine is built with an explicit test key.
  ASRBasedOpenAIAudioToText e({.api_key = std::string("sk-test"), .base_url = base_url});
  e.client().set_max_retries(0);
  return vexo::testing::run(e.convert(std::move(source)));
}

TEST(PromptableAsrVideoUrl, TheVideosAudioTrackReachesTheService) {
  // Skips with the site's own reason when the loopback video site cannot run.
  if (const std::string why = vexo_testing::VideoSite::unavailable(); !why.empty()) GTEST_SKIP() << why;
  vexo_testing::VideoSite site;
  const EngineCase cases[] = {
      // The downloader's extracted track, as it is.
      {"Qwen", qwen, "data:audio/mpeg;base64,", 2},
      // Mono FLAC, as for any other source.
      {"Whisper", whisper, "audio/flac", 1},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service for each case, so each check sees only that engine's request.
    FakeService service;
    const auto segments = c.convert(service.url(), vexo::Value(site.url()));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].text, "Hello world.");
    EXPECT_EQ(service.type(), c.type);
    // Decodes what the service received and checks its channel count. It also checks that its
    // duration, frames divided by sample rate, is within 0.2 s of the video's length.
    const auto decoded = vexo_testing::decode_audio(vexo::Bytes(service.audio()));
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_NEAR(static_cast<double>(decoded.frames) / decoded.sample_rate, vexo_testing::VideoSite::kSeconds, 0.2);
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
