// A whole video captioned end to end through LMBasedVideoToCaption::from_preset
// and the real Gemini invoker against a loopback Gemini fake that checks what
// it receives: the model, the rendered prompts, the video first (re-encoded at
// 1 frame per second when GStreamer can) and the context after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "testing/media_fixtures.h"
#include "testing/model_fakes.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/preset_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using vexo::testing::FakeModelServer;
using vexo::testing::FakeReply;
using vexo::testing::run;

// A two-segment answer in M.SS times without a summary.
constexpr const char* kAnswer = R"(```json
{
  "segments": [
    {"start_time": 0.0, "end_time": 0.05,
     "transcripts": [{"text": "hello there", "start_time": 0.01, "end_time": 0.03, "lang_id": "en"}],
     "keyframes": [{"caption": "a test pattern appears", "time_offset": 0.02}]},
    {"start_time": 0.05, "end_time": 0.1,
     "transcripts": [],
     "keyframes": [{"caption": "the pattern keeps moving", "time_offset": 0.07}]}
  ]
}
```)";

// With GStreamer, from_preset builds a transform chain of exactly one frame sampler that targets 1
// fps. The API key is set only for this test's scope. The second check shows that a null
// "transform" keyword (the fourth argument, the constructor keywords) leaves no chain at all.
TEST(VideoCaptionPresetChainTest, GStreamerGivesAOneFramePerSecondSampler) {
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "g-test-key"}});
  if (!media_toolkit::GST_AVAILABLE) GTEST_SKIP() << "built without GStreamer";
  auto captioner = LMBasedVideoToCaption::from_preset();
  ASSERT_TRUE(captioner->transform);
  ASSERT_EQ(captioner->transform->size(), 1u);
  // dynamic_cast gives null when the single step is some other processor type, so the ASSERT_TRUE
  // below stops the test before config() is reached.
  const auto* sampler =
      dynamic_cast<const media_toolkit::GstFrameSamplingProcessor*>(captioner->transform->at(0).get());
  ASSERT_TRUE(sampler);
  EXPECT_EQ(sampler->config().default_target_fps, 1);
  EXPECT_FALSE(LMBasedVideoToCaption::from_preset("default", std::nullopt, std::nullopt,
                                                  {{"transform", nullptr}})
                   ->transform)
      << "a null transform: no chain";
}

// Each test gets a fresh 10 s H.264/AAC MP4, a loopback Gemini fake, and a temp dir. The model-id
// variable is held unset so from_preset falls back to its default model unless a test sets the
// variable itself.
class VideoCaptionE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(10.0);
    // The clip is made with GStreamer elements, so a build missing any of them skips the test
    // instead of failing it.
    if (const auto missing = vexo_testing::missing_elements(spec); !missing.empty()) {
      GTEST_SKIP() << "cannot make the test video: missing GStreamer element " << missing[0];
    }
    video_path_ = vexo_testing::media_fixture(spec);
    video_ = vexo_testing::read_file(video_path_);
  }

  // The invoker settings pointing the Gemini invoker at the fake.
  vexo::Kwargs gemini(double timeout = 30, int max_retries = 0, bool model = true) {
    // timeout and max_retries go into the invoker's retry_config. The default max_retries of 0
    // keeps the request counts below exact, since the invoker never re-sends after a provider
    // failure.
    vexo::Kwargs kwargs{{"credentials", "g-test-video"},
                        {"config", vexo::Map{{"base_url", server_.url()},
                                             {"retry_config", vexo::Map{{"timeout", timeout},
                                                                        {"max_retries", max_retries}}}}}};
    // With model false, model_id is left out so the preset must pick the model, which is how the
    // environment-variable test reaches it.
    if (model) kwargs.set("model_id", "google/gemini-2.5-flash");
    return kwargs;
  }

  // Frames of a video sent to the fake, counted by decoding it.
  std::int64_t decoded_frames(const std::string& data) {
    // describe reads from a path, so the sent bytes are written to a file first. At 1 fps a 10 s
    // clip decodes to about 10 frames.
    const std::filesystem::path path = dir_.write("sent.mp4", data);
    return vexo_testing::describe(path).video_frames;
  }

  FakeModelServer server_;
  vexo::testing::TempDir dir_;
  vexo::testing::ScopedEnv env_{{preset_video_to_caption::MODEL_ID_ENV, nullptr}};
  std::filesystem::path video_path_;
  std::string video_;
};

// One captioner handles the same clip given as raw bytes, a file path, base64 text and a URL. The
// URL form is served by a local HTTP host. Each form must yield the same request and result.
TEST_F(VideoCaptionE2ETest, CaptionsAVideoGivenAsBytesPathBase64AndUrl) {
  vexo::testing::HttpServer host([this](httplib::Server& s) {
    s.Get("/talk.mp4", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(video_, "video/mp4");
    });
  });
  const std::string context_image = vexo_multimodal::testing::make_image(8, 8, ".png");
  struct Source {
    std::string label;
    vexo::Value value;
  };
  const Source sources[] = {
      {"bytes", vexo::Bytes(video_)},
      {"path", video_path_.string()},
      {"base64", vexo::testing::base64_encode(video_)},
      {"url", host.base_url() + "/talk.mp4"},
  };
  // The single reply is set once and answers the request of every loop pass.
  server_.reply({.text = kAnswer});
  auto captioner = LMBasedVideoToCaption::from_preset("default", gemini());
  for (const Source& source : sources) {
    // The count is taken before each call so every source form is shown to cost exactly one model
    // request.
    const std::size_t before = server_.requests().size();
    const schema::TextResult r = run(captioner->convert(
        source.value, {{"language", "English"},
                       {"number_of_captions", 3},
                       {"text_one_liner", "A short test clip"},
                       {"multimodal_context", vexo::List{vexo::Bytes(context_image)}}}));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << source.label;
    const vexo::testing::ModelRequest& seen = requests.back();
    EXPECT_EQ(seen.model, "gemini-2.5-flash") << source.label;
    EXPECT_NE(seen.system.find("- Produce a short **video summary** in English describing"),
              std::string::npos);
    EXPECT_NE(seen.system.find("produce 3 captions in English"), std::string::npos);
    // The prompt template writes literal JSON braces doubled. The JSON example must therefore
    // appear with single braces, and no "{{" may survive anywhere in the system prompt.
    EXPECT_NE(seen.system.find("```json\n{\n  \"video_summary\""), std::string::npos)
        << "doubled braces render as one";
    EXPECT_EQ(seen.system.find("{{"), std::string::npos);
    // rfind with position 0 can only match at the start, so comparing to 0 is a starts-with check
    // on the user text.
    EXPECT_EQ(seen.user_text.rfind("\n<INPUT_STRUCTURE>\nTitle: A short test clip\nContent: not_given\n"
                                   "Main Video Filename: ", 0),
              0u)
        << seen.user_text;
    EXPECT_NE(seen.user_text.find("\nMetadata: {}\nInjected Domain Knowledge: not_given\n</INPUT_STRUCTURE>"),
              std::string::npos)
        << seen.user_text;
    // The video comes first and the context image after it, each with its own MIME type. The image
    // bytes are sent unchanged.
    ASSERT_EQ(seen.media.size(), 2u) << source.label;
    EXPECT_EQ(seen.media[0].mime_type, "video/mp4");
    // About 10 decoded frames (±1) for a 10 s clip shows the video was re-encoded at 1 fps rather
    // than sent as made.
    EXPECT_NEAR(static_cast<double>(decoded_frames(seen.media[0].data)), 10.0, 1.0)
        << source.label << ": the 1 fps re-encode";
    EXPECT_EQ(seen.media[1].mime_type, "image/png");
    EXPECT_EQ(seen.media[1].data, context_image);

    EXPECT_EQ(r.tag, "caption");
    // The answer has no summary, so the result text is the keyframe captions joined in segment
    // order with a space.
    EXPECT_EQ(r.result, "a test pattern appears the pattern keeps moving") << "rebuilt from the segments";
    const vexo::Map& m = std::get<vexo::Map>(*r.metadata);
    // video_duration comes from probing the container headers, not from the model's answer.
    EXPECT_NEAR(m.at("video_duration").as_number(), 10.0, 0.1) << source.label;
    const vexo::List& segments = m.at("segments").as_list();
    ASSERT_EQ(segments.size(), 2u);
    const vexo::Map& first = segments[0].as_map();
    // M.SS denormalisation, traced: 0.05 is 0 min 5 s, so 5.0. In the same way 0.02 becomes 2.0
    // and 0.03 becomes 3.0. The second segment's 0.1 reads as 0.10, that is 0 min 10 s, so 10.0.
    EXPECT_NEAR(first.at("end_time").as_number(), 5.0, 1e-9) << "M.SS read as seconds";
    EXPECT_NEAR(first.at("keyframes").as_list()[0].as_map().at("time_offset").as_number(), 2.0, 1e-9);
    EXPECT_NEAR(first.at("transcripts").as_list()[0].as_map().at("end_time").as_number(), 3.0, 1e-9);
    EXPECT_NEAR(segments[1].as_map().at("end_time").as_number(), 10.0, 1e-9);
  }
}

// The model comes from the environment variable, and the invoker request carries it without the
// "google/" prefix. With GStreamer hidden there is no transform chain, so the untouched video
// bytes are what the model receives.
TEST_F(VideoCaptionE2ETest, ModelFromTheEnvironmentAndTheOriginalVideoWithoutGStreamer) {
  vexo::testing::ScopedEnv env({{preset_video_to_caption::MODEL_ID_ENV, "google/gemini-2.0-flash-lite"}});
  media_toolkit::ScopedGstUnavailableForTesting no_gst;
  server_.reply({.text = R"({"video_summary": "A clip."})"});
  auto captioner = LMBasedVideoToCaption::from_preset("default", gemini(30, 0, /*model=*/false));
  EXPECT_FALSE(captioner->transform);
  const schema::TextResult r = run(captioner->convert(vexo::Value(vexo::Bytes(video_))));
  EXPECT_EQ(r.result, "A clip.");
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].model, "gemini-2.0-flash-lite");
  ASSERT_EQ(seen[0].media.size(), 1u);
  EXPECT_EQ(seen[0].media[0].data, video_) << "the original video";
}

TEST_F(VideoCaptionE2ETest, InvalidAnswersAreRetriedAndProviderFailuresEndTheCall) {
  // With GStreamer hidden the original video is sent, so no re-encode slows each of the many calls
  // here.
  media_toolkit::ScopedGstUnavailableForTesting no_gst;  // the original video is sent
  const vexo::Kwargs no_chain{{"transform", nullptr}};
  // Warnings are captured from the logger named after the concrete captioner class, the name the
  // retry messages are written under.
  auto logger = vexo_core::LoggerManager().get_logger("LMBasedVideoToCaption");
  vexo_testing::ScopedLogCapture capture(logger, vexo_core::WARNING);
  // start_time 0.3 after end_time 0.2 makes the segment invalid whatever the time form, so the
  // answer is rejected and asked for again.
  const std::string invalid = R"({"segments": [{"start_time": 0.3, "end_time": 0.2, "segment_caption": ["x"]}]})";
  const std::string invalid_error =
      "The video caption result is missing or has an unexpected format. Segment 0 has invalid times "
      "(start_time=0.3, end_time=0.2). Check the model response format or choose another model.";

  // Invalid, then valid: one warning and the result.
  server_.replies({{.text = invalid}, {.text = R"({"video_summary": "Fine."})"}});
  auto captioner = LMBasedVideoToCaption::from_preset("default", gemini(), std::nullopt, no_chain);
  EXPECT_EQ(run(captioner->convert(vexo::Value(vexo::Bytes(video_)))).result, "Fine.");
  // "1/2" shows the captioner makes two attempts in all, and the valid second answer ends the call
  // after one warning.
  EXPECT_EQ(capture.handler().messages(), (std::vector<std::string>{"Retry 1/2 failed: " + invalid_error}));

  // Invalid twice: both warnings, the error line and the last error.
  capture.handler().clear();
  // The one invalid reply answers both attempts, so both fail. The last validation error is raised
  // as MediaResultOperationError after the error line.
  server_.replies({{.text = invalid}});
  try {
    run(captioner->convert(vexo::Value(vexo::Bytes(video_))));
    FAIL();
  } catch (const mm::MediaResultOperationError& e) {
    EXPECT_EQ(e.what(), invalid_error);
  }
  EXPECT_EQ(capture.handler().lines(),
            (std::vector<std::string>{
                "WARNING:LMBasedVideoToCaption:Retry 1/2 failed: " + invalid_error,
                "WARNING:LMBasedVideoToCaption:Retry 2/2 failed: " + invalid_error,
                "ERROR:LMBasedVideoToCaption:All 2 attempts returned an invalid result for caption "
                "generation"}));

  // A refused key: the invoker's own error, with the request context, asked once.
  std::size_t before = server_.requests().size();
  // A 401 becomes the invoker's ProviderAuthError, carrying the call's stage and operation in
  // debug_info. The key quoted in the reply body must not leak into the message.
  server_.replies({{.status = 401, .text = "API key g-test-video is invalid"}});
  try {
    run(captioner->convert(vexo::Value(vexo::Bytes(video_))));
    FAIL();
  } catch (const vexo_inference::ProviderAuthError& e) {
    EXPECT_EQ(e.debug_info.at("stage"), "provider_call");
    EXPECT_EQ(e.debug_info.at("operation"), "modality_converter.convert");
    EXPECT_EQ(std::string(e.what()).find("g-test-video"), std::string::npos);
  }
  // An auth failure is not retried, so exactly one request reaches the fake.
  EXPECT_EQ(server_.requests().size(), before + 1);

  // A stalled reply: the invoker's time-out after one attempt.
  before = server_.requests().size();
  server_.replies({{.stall = true}});
  // A 1 s timeout against a reply that never comes makes the invoker raise APITimeoutError. The
  // call is not tried again.
  auto impatient = LMBasedVideoToCaption::from_preset("default", gemini(1, 0), std::nullopt, no_chain);
  EXPECT_THROW(run(impatient->convert(vexo::Value(vexo::Bytes(video_)))), vexo_inference::APITimeoutError);
  // Not asked again. On a busy machine the time-out can come before the
  // fake has read the whole body and recorded the request at all.
  EXPECT_LE(server_.requests().size(), before + 1);
}

// A chat-completions style model id pointing at the fake cannot take video. The call fails with
// OperationUnsupportedError before any request is sent, which the empty request list confirms.
TEST_F(VideoCaptionE2ETest, ChatCompletionsInvokersRefuseVideo) {
  media_toolkit::ScopedGstUnavailableForTesting no_gst;
  auto captioner = LMBasedVideoToCaption::from_preset(
      "default",
      vexo::Kwargs{{"model_id", "openai-compatible/" + server_.url() + "/v1:fake-vlm"},
                   {"credentials", "sk-test-video"}},
      std::nullopt, {{"transform", nullptr}});
  EXPECT_THROW(run(captioner->convert(vexo::Value(vexo::Bytes(video_)))),
               vexo_inference::OperationUnsupportedError);
  EXPECT_TRUE(server_.requests().empty());
}

// Times no check can use (NaN, infinities, values past 2^63) are an invalid
// answer in both time forms: asked for again, and the invalid-result error
// when every attempt gives one.
TEST(VideoCaptionAnswerTimesTest, UnusableTimesAreInvalidAnswersAndAskedForAgain) {
  struct Case {
    bool denormalize;
    std::string times;     // the segment's time members as the model writes them
    std::string rendered;  // the times text of the error
  };
  // Each case pairs the raw answer times with how the error prints them. 1e20 is past 2^63, 1e400
  // parses to infinity (printed "inf"), and NaN and Infinity literals are accepted by the parser
  // and then rejected by the time check.
  const Case cases[] = {
      {true, R"("start_time": 0, "end_time": 1e20)", "(start_time=0.0, end_time=1e+20)"},
      {true, R"("start_time": 0, "end_time": NaN)", "(start_time=0.0, end_time=nan)"},
      {true, R"("start_time": Infinity, "end_time": 1)", "(start_time=inf, end_time=1.0)"},
      {true, R"("start_time": 0, "end_time": 1e400)", "(start_time=0.0, end_time=inf)"},
      {false, R"("start_time": NaN, "end_time": 2)", "(start_time=nan, end_time=2.0)"},
      {false, R"("start_time": 0, "end_time": Infinity)", "(start_time=0.0, end_time=inf)"},
      {false, R"("start_time": 0, "end_time": 1e20)", "(start_time=0.0, end_time=1e+20)"},
  };
  media_toolkit::ScopedGstUnavailableForTesting no_gst;
  FakeModelServer server;
  // tiny_mp4 has no readable duration, so no duration bound can reject a segment and only the
  // finiteness and range checks decide.
  const vexo::Bytes video = testing::tiny_mp4();  // no duration: only the time checks judge
  for (const Case& c : cases) {
    const std::string label = c.times + (c.denormalize ? " (M.SS)" : " (seconds)");
    const std::string bad = R"({"segments": [{)" + c.times + R"(, "segment_caption": ["a"]}]})";
    auto captioner = LMBasedVideoToCaption::from_preset(
        "default", vexo::testing::gemini_provider().kwargs(server.url()), std::nullopt,
        {{"transform", nullptr}, {"denormalize_time", c.denormalize}});

    // A bad answer then a good one gives "Fine." after exactly two requests, showing the unusable
    // times were treated as a retryable invalid answer.
    server.replies({{.text = bad}, {.text = R"({"video_summary": "Fine."})"}});
    std::size_t before = server.requests().size();
    EXPECT_EQ(run(captioner->convert(vexo::Value(video))).result, "Fine.") << label;
    EXPECT_EQ(server.requests().size(), before + 2) << label;

    // The bad answer repeats for both attempts, so the call ends with the invalid-result error
    // after two requests.
    server.replies({{.text = bad}});
    before = server.requests().size();
    try {
      run(captioner->convert(vexo::Value(video)));
      ADD_FAILURE() << label << ": accepted";
    } catch (const mm::MediaResultOperationError& e) {
      EXPECT_EQ(e.what(), "The video caption result is missing or has an unexpected format. Segment 0 "
                          "has a time that is not finite or is out of range " +
                              c.rendered + ". Check the model response format or choose another model.")
          << label;
    }
    EXPECT_EQ(server.requests().size(), before + 2) << label;
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
