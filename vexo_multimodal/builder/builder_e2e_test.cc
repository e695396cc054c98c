// Converters built by the builder doing their work against loopback fakes:
// the image captioner (LMRP and PRESET) against the OpenAI-compatible fake,
// and the Whisper engine chosen by its model ID.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/builder.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_test_support.h"
#if VEXO_WITH_AUDIO
#include "testing/audio_fixtures.h"
#endif

namespace vexo_multimodal::builder {
namespace {

using vexo_multimodal::testing::FakeModelServer;

// Builds the same kind of captioner twice, once from enums with an lmrp_config and once from
// strings with the "preset" route and lm_invoker_kwargs. Both are run against one fake model
// server, which must see the same model, bearer key and image bytes from each.
TEST(BuiltConverters, ImageCaptionerByLmrpAndByPresetCaptionsAPng) {
  const std::string png = vexo_multimodal::testing::make_image(12, 8, ".png");
  FakeModelServer model;
  model.reply({.text = R"({"captions": ["A grey square"]})"});
  // The server URL and the model name are joined with ':', and the requests must then name only
  // "fake-vlm" as the model.
  const std::string model_id = "openai-compatible/" + model.url() + "/v1:fake-vlm";
  const vexo::Map invoker{{"model_id", model_id},
                          {"credentials", "sk-e2e"},
                          {"config", vexo::Map{{"retry_config",
                                                vexo::Map{{"timeout", 5}, {"max_retries", 0}}}}}};
  // Only the LMRP captioner gets templates, so the template checks below look at seen[0], the
  // request from by_lmrp.
  vexo::Map lmrp = invoker;
  lmrp.set("system_template", "Caption in {language}.");
  lmrp.set("user_template", "Describe {filename}.");

  const ConverterPtr by_lmrp = build_modality_converter(
      Modality::IMAGE, Modality::TEXT, ModalityConverterTask::CAPTIONING,
      ModalityConverterApproach::LM_BASED, std::nullopt, {}, {}, {{"lmrp_config", lmrp}});
  const ConverterPtr by_preset = build_modality_converter(
      "image", "text", "captioning", "lm_based", "default", {}, "preset",
      {{"lm_invoker_kwargs", invoker}});
  // by_lmrp runs first, which is what makes seen[0] its request.
  for (const ConverterPtr& captioner : {by_lmrp, by_preset}) {
    const auto result = vexo::testing::run(
        captioner->convert(vexo::Value(vexo::Bytes(png)), {{"language", "English"}}));
    EXPECT_EQ(result.tag, "captions");
    EXPECT_EQ(result.result, "A grey square");
  }
  const auto seen = model.requests();
  // Exactly one request per captioner.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_EQ(request.model, "fake-vlm");
    EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer sk-e2e");
    ASSERT_EQ(request.media.size(), 1u);
    EXPECT_EQ(request.media[0].data, png);
  }
  EXPECT_EQ(seen[0].system, "Caption in English.");
  // The input is raw bytes with no filename, so {filename} is filled with "no_image_filename".
  EXPECT_NE(seen[0].user_text.find("Describe no_image_filename."), std::string::npos);
}

#if VEXO_WITH_AUDIO

// The audio-transcription endpoint of an OpenAI-compatible server.
class FakeWhisper {
 public:
  // Answers every transcription POST with a fixed two-second transcript. It records the last
  // Authorization header and each multipart field by name, and a later request overwrites earlier
  // fields.
  FakeWhisper()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/audio/transcriptions", [this](const httplib::Request& req,
                                                    httplib::Response& res) {
            std::lock_guard lock(mutex_);
            authorization_ = req.get_header_value("Authorization");
            for (const auto& [name, part] : req.files) fields_[name] = part.content;
            res.set_content(
                R"({"language":"english","text":"Two seconds of tone.","segments":[{"text":"Two seconds of tone.","start":0.0,"end":2.0}]})",
                "application/json");
          });
        }) {}
  std::string url() const { return server_.base_url() + "/v1"; }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::map<std::string, std::string> fields() {
    std::lock_guard lock(mutex_);
    return fields_;
  }

 private:
  std::mutex mutex_;
  std::string authorization_;
  std::map<std::string, std::string> fields_;
  // Declared last, so the server is built after the mutex and maps its handler uses and is
  // destroyed before them.
  vexo::testing::HttpServer server_;
};

// Built from a single configuration mapping. The model ID "openai/whisper-1" must pick the Whisper
// engine, and the fake must receive model "whisper-1" without the provider prefix.
TEST(BuiltConverters, WhisperChosenByItsModelIdTranscribesAWav) {
  FakeWhisper whisper;
  const ConverterPtr engine = build_modality_converter(
      {{"source_modality", "audio"},
       {"target_modality", "text"},
       {"task_type", "transcript"},
       {"approach_type", "asr"},
       {"model_id", "openai/whisper-1"},
       {"base_url", whisper.url()},
       {"api_key", "sk-whisper"},
       {"language", "en"}});
  // 32000 frames at 16000 Hz make two seconds, matching the fake's transcript.
  const vexo::Bytes wav = vexo_testing::make_audio({.sample_rate = 16000, .frames = 32000});
  const auto result = vexo::testing::run(engine->convert(vexo::Value(wav)));
  EXPECT_EQ(result.tag, "transcript");
  EXPECT_NE(result.result.find("Two seconds of tone."), std::string::npos) << result.result;
  EXPECT_EQ(whisper.authorization(), "Bearer sk-whisper");
  const auto fields = whisper.fields();
  EXPECT_EQ(fields.at("model"), "whisper-1");
  EXPECT_EQ(fields.at("language"), "en");
  EXPECT_EQ(fields.at("response_format"), "verbose_json");
}

// A Gemini generateContent endpoint answering with two timed segments.
class FakeGemini {
 public:
  // Captures the model name from the path, the x-goog-api-key header and the mime type of the last
  // part's inline data. It replies with one candidate whose text is a JSON of two segments, 0 to 1
  // s and 1 to 2 s.
  FakeGemini()
      : server_([this](httplib::Server& s) {
          s.Post(R"(/v1beta/models/([^/]+):generateContent)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   std::lock_guard lock(mutex_);
                   models_.push_back(req.matches[1]);
                   api_keys_.push_back(req.get_header_value("x-goog-api-key"));
                   const auto body = nlohmann::json::parse(req.body);
                   mime_types_.push_back(
                       body["contents"][0]["parts"].back()["inline_data"]["mime_type"]);
                   const nlohmann::json answer = {
                       {"audio_transcripts",
                        {{{"text", "first second"}, {"start_time", 0}, {"end_time", 1}},
                         {{"text", "second second"}, {"start_time", 1}, {"end_time", 2}}}}};
                   res.set_content(
                       nlohmann::json{{"candidates",
                                       {{{"finishReason", "STOP"},
                                         {"content",
                                          {{"role", "model"},
                                           {"parts", {{{"text", answer.dump()}}}}}}}}}}
                           .dump(),
                       "application/json");
                 });
        }) {}
  std::string url() const { return server_.base_url(); }
  // Public, so the test can read the recorded values while holding the same lock.
  std::mutex mutex_;
  std::vector<std::string> models_, api_keys_, mime_types_;

 private:
  // Declared last for the same construction and destruction order as in FakeWhisper.
  vexo::testing::HttpServer server_;
};

TEST(BuiltConverters, LmTranscriberChosenByAGeminiModelIdTranscribesAWav) {
  // find returns null both when the entry was never registered and when a scoped test hides it.
  if (!ConverterCatalog::instance().find(detail::LM_BASED_PATH)) {
    GTEST_SKIP() << "LMBasedAudioToTranscript is not part of this build";
  }
  FakeGemini gemini;
  // The base URL reaches the invoker through lm_invoker_kwargs.config. The provider prefix of
  // "google/gemini-2.5-flash" must be stripped from the model name in the request path.
  const ConverterPtr transcriber = build_modality_converter(
      Modality::AUDIO, Modality::TEXT, ModalityConverterTask::TRANSCRIPT,
      ModalityConverterApproach::LM_BASED, std::nullopt, "google/gemini-2.5-flash", {},
      {{"api_key", "gemini-key"},
       {"lm_invoker_kwargs", vexo::Map{{"config", vexo::Map{{"base_url", gemini.url()}}}}}});
  const vexo::Bytes wav = vexo_testing::make_audio({.sample_rate = 16000, .frames = 32000});
  const auto result = vexo::testing::run(transcriber->convert(vexo::Value(wav)));
  EXPECT_EQ(result.tag, "transcript");
  EXPECT_NE(result.result.find("second second"), std::string::npos) << result.result;
  // Handler threads write these vectors under this mutex, so reads take it too.
  std::lock_guard lock(gemini.mutex_);
  EXPECT_EQ(gemini.models_, std::vector<std::string>{"gemini-2.5-flash"});
  EXPECT_EQ(gemini.api_keys_, std::vector<std::string>{"gemini-key"});
  EXPECT_EQ(gemini.mime_types_, std::vector<std::string>{"audio/wav"});
}

#endif

}  // namespace
}  // namespace vexo_multimodal::builder
