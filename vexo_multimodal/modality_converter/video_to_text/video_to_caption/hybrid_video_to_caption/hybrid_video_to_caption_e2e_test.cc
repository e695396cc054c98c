// Generated videos captioned end to end by HybridVideoToCaption in its direct
// mode, through the real language-model captioners and invokers (Gemini for
// the video, which chat completions cannot carry; OpenAI-compatible chat
// completions for still frames) against a loopback model fake that records
// what it is sent: the whole video once for a video captioner; still frames, a stride at
// a time with the earlier captions, for an image captioner.
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/tempfiles/tempfiles.h"

#include "testing/media_fixtures.h"
#include "testing/model_fakes.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo::testing::FakeModelServer;
using vexo::testing::run;

// Returns the bytes of a generated H.264/AAC MP4 of the given length, or an empty string when the
// build lacks a GStreamer element the spec needs; callers treat empty as a reason to skip.
std::string video_of(double seconds) {
  const vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(seconds);
  if (!vexo_testing::missing_elements(spec).empty()) return {};
  return vexo_testing::read_file(vexo_testing::media_fixture(spec));
}

// Whether `request` carried `needle` in a medium or a text part.
bool carries(const vexo::testing::ModelRequest& request, const std::string& needle) {
  // Checks the media bytes first, then the texts that follow the media, then the user text, and
  // returns true on the first match, so a test need not know which part of the request holds a
  // phrase.
  for (const auto& m : request.media)
    if (m.data.find(needle) != std::string::npos) return true;
  for (const auto& t : request.texts_after_media)
    if (t.find(needle) != std::string::npos) return true;
  return request.user_text.find(needle) != std::string::npos;
}

// gtest builds a new fixture for every test, so each test starts with its own fake server and an
// empty request log.
class HybridDirectE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped before any video is made, because without GStreamer the fixtures cannot be encoded.
    if (!media_toolkit::GST_AVAILABLE) GTEST_SKIP() << "built without GStreamer: no test videos";
  }
  // Both provider configurations point at this test's fake server, so every model call lands in
  // its log.
  vexo::Kwargs chat_completions() { return vexo::testing::openai_provider().kwargs(server_.url()); }
  vexo::Kwargs gemini() { return vexo::testing::gemini_provider().kwargs(server_.url()); }
  FakeModelServer server_;
};

TEST_F(HybridDirectE2ETest, AVideoCaptionerGetsTheWholeVideoOnce) {
  const std::string video = video_of(10.0);
  if (video.empty()) GTEST_SKIP() << "cannot make the test video: a GStreamer element is missing";
  // One canned reply whose times read as minutes.seconds: 0.05 is 5 s, 0.1 is 10 s, and the
  // keyframe offsets 0.02 and 0.07 are 2 s and 7 s, which gives the want table below.
  server_.reply({.text = R"({"video_summary": "A test pattern drifts.",
    "segments": [{"start_time": 0.0, "end_time": 0.05,
                  "keyframes": [{"time_offset": 0.02, "caption": "stripes"}]},
                 {"start_time": 0.05, "end_time": 0.1,
                  "keyframes": [{"time_offset": 0.07, "caption": "a ball"}]}]})"});
  auto lm = LMBasedVideoToCaption::from_preset("default", gemini(), std::nullopt, {{"transform", nullptr}});
  HybridVideoToCaption captioner({.video_captioner = lm});

  const schema::TextResult r = run(captioner.convert(vexo::Value(vexo::Bytes(video)), {{"language", "English"}}));

  const auto requests = server_.requests();
  // Exactly one request, because the direct mode sends the video whole rather than clip by clip.
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_FALSE(requests[0].media.empty());
  EXPECT_EQ(requests[0].media[0].mime_type, "video/mp4");
  EXPECT_TRUE(requests[0].media[0].data == video) << "the whole video, as given";
  EXPECT_EQ(r.tag, "caption");
  EXPECT_EQ(r.result, "A test pattern drifts.");
  // Validated, in seconds once (the inner captioner read the model's
  // minute-and-seconds times; the hybrid reads them as they come).
  const auto& segments = std::get<vexo::Map>(*r.metadata).find("segments")->as_list();
  ASSERT_EQ(segments.size(), 2u);
  const double want[][3] = {{0.0, 5.0, 2.0}, {5.0, 10.0, 7.0}};
  for (std::size_t i = 0; i < 2; ++i) {
    // Each segment must pass VideoSegment validation, so the metadata is checked for shape as well
    // as for values.
    const auto segment = vexo_core::VideoSegment::model_validate(segments[i]);
    EXPECT_DOUBLE_EQ(*segment.start_time, want[i][0]);
    EXPECT_DOUBLE_EQ(*segment.end_time, want[i][1]);
    ASSERT_EQ(segment.keyframes.size(), 1u);
    EXPECT_DOUBLE_EQ(segment.keyframes[0].time_offset, want[i][2]);
  }
  // The second segment's caption list equals its one keyframe caption.
  EXPECT_EQ(vexo_core::VideoSegment::model_validate(segments[1]).segment_caption,
            std::vector<std::string>{"a ball"});
}

TEST_F(HybridDirectE2ETest, AnImageCaptionerCaptionsAStillFramePerTenSeconds) {
  const std::string ten = video_of(10.0);
  const std::string twenty_five = video_of(25.0);
  if (ten.empty() || twenty_five.empty())
    GTEST_SKIP() << "cannot make the test videos: a GStreamer element is missing";
  auto lm = LMBasedImageToCaption::from_preset("default", chat_completions());
  HybridVideoToCaption captioner({.image_captioner = lm});
  {
    // Frame sampling needs the still-frame sampler of this build.
    try {
      // Asking for the sampler up front turns a missing sampler into a skip rather than a failure
      // inside convert.
      captioner._get_frame_sampler();
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no still-frame sampler: " << e.what();
    }
  }

  server_.replies({{.text = R"({"captions": ["a striped pattern"]})"}, {.text = R"({"captions": ["a bouncing ball"]})"}});
  // A 10 s video is one stride, so one request carries ten JPEG stills.
  const schema::TextResult short_video = run(captioner.convert(vexo::Value(vexo::Bytes(ten))));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].media.size(), 10u) << "frame 9, then frames 0 to 8";
  for (const auto& m : requests[0].media) EXPECT_EQ(m.mime_type, "image/jpeg");
  // The sampler runs again on the same bytes so the frames sent can be compared with the stills it
  // yields; equality also shows that sampling gives the same frames each time.
  const auto stills = media_toolkit::attachment_list(run(captioner._get_frame_sampler()->process(
      vexo_inference::Attachment::from_bytes(vexo::Bytes(ten), "ten.mp4"))));
  ASSERT_EQ(stills.size(), 10u);
  EXPECT_TRUE(requests[0].media[0].data == stills[9]->data.data) << "the captioned frame first";
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_TRUE(requests[0].media[i + 1].data == stills[i]->data.data) << "context frame " << i;
  EXPECT_EQ(short_video.result, "a striped pattern");

  server_.replies({{.text = R"({"captions": ["a striped pattern"]})"}, {.text = R"({"captions": ["a bouncing ball"]})"}});
  // The 25 s video yields two full strides, 0 to 10 s and 10 to 20 s, so two more requests join
  // the log; the trailing 5 s gets no segment of its own.
  const schema::TextResult long_video = run(captioner.convert(vexo::Value(vexo::Bytes(twenty_five))));
  requests = server_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The first stride has no earlier captions, so neither the context file name nor its heading
  // appears; the second stride carries the first stride's caption under that heading.
  EXPECT_FALSE(carries(requests[1], "previous_captions") || carries(requests[1], "preceding video frames"));
  EXPECT_TRUE(carries(requests[2], "Captions generated for the preceding video frames"));
  EXPECT_TRUE(carries(requests[2], "a striped pattern"));
  // The result joins the stride captions with a space, in stride order.
  EXPECT_EQ(long_video.result, "a striped pattern a bouncing ball");
  const auto& segments = std::get<vexo::Map>(*long_video.metadata).find("segments")->as_list();
  ASSERT_EQ(segments.size(), 2u);
  // repr pins the form as well as the value: the bounds must print as 0.0 and 10.0, not 0 and 10.
  EXPECT_EQ(vexo::repr(*segments[0].as_map().find("start_time")), "0.0");
  EXPECT_EQ(vexo::repr(*segments[0].as_map().find("end_time")), "10.0");
  EXPECT_EQ(vexo::repr(*segments[1].as_map().find("start_time")), "10.0");
  EXPECT_EQ(vexo::repr(*segments[1].as_map().find("end_time")), "20.0");
}

TEST_F(HybridDirectE2ETest, CancellingDuringFrameSamplingLeavesNoTemporaryFile) {
  const std::string video = video_of(25.0);
  if (video.empty()) GTEST_SKIP() << "cannot make the test video: a GStreamer element is missing";
  // mkdtemp rewrites the X's in place, so the pattern must be a writable array; the directory it
  // creates is where temporary files are expected to go.
  char pattern[] = "/tmp/vexo-hybrid-cancel-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root(pattern);
  HybridVideoToCaption captioner({.image_captioner = LMBasedImageToCaption::from_preset("default", chat_completions())});
  {
    // Temporary files made inside this block go under root, and the scope ends before the
    // emptiness check below.
    vexo::tempfiles::ScopedTempRootForTesting scoped_root(root);
    asio::io_context io;
    asio::cancellation_signal cancel;
    std::exception_ptr outcome;
    bool done = false;
    // The completion handler is bound to the signal's slot, so emit reaches the running
    // conversion; the handler stores the exception the coroutine ended with.
    asio::co_spawn(io, captioner.convert(vexo::Value(vexo::Bytes(video))),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto&&...) {
                     outcome = e;
                     done = true;
                   }));
    // Cancel once the sampler has made its private directory.
    asio::steady_timer poll(io);
    // Polls every 2 ms and re-arms itself while root is still empty; it stops once the conversion
    // has finished, so io.run can return.
    std::function<void()> wait = [&] {
      poll.expires_after(std::chrono::milliseconds(2));
      poll.async_wait([&](std::error_code) {
        if (done) return;
        if (std::filesystem::is_empty(root)) return wait();
        // A non-empty root means the sampler has made its private directory, so the cancel lands
        // during frame sampling, before any frame reaches the captioner.
        cancel.emit(asio::cancellation_type::terminal);
      });
    };
    wait();
    io.run();
    // The conversion must end in a cancellation, neither succeeding nor failing in some other way.
    EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  }
  EXPECT_TRUE(std::filesystem::is_empty(root)) << "a temporary file was left behind";
  EXPECT_TRUE(server_.requests().empty()) << "nothing was sent after the cancellation";
  // Removes the mkdtemp directory itself, which nothing else cleans up.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
