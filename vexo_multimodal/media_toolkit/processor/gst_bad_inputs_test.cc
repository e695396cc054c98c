// Damaged and stalling inputs through every GStreamer processor: each call
// ends at once in its processor's error for that input, and an input that
// never prerolls ends in the time-out error within the call's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/gst/gst.h"
#include "testing/gst_test_elements.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/gst_bad_input_runs.h"
#include "vexo_multimodal/media_toolkit/processor/gst_processor_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

using gst_testing::ScratchTempRoot;

struct Expected {
  const char* processor;
  const char* input;
  const char* outcome;
};
// A cut WebM or WAV still holds readable media (their first half); the cut
// MP4s lose their index and hold none. Audio is no input of the video
// processors, nor of the extractor, which passes it through.
constexpr Expected kExpected[] = {
    {"GstAudioExtractionProcessor", "mp4 cut at half", "MediaInputInvalidError"},
    {"GstAudioExtractionProcessor", "mp4 without audio cut at half", "MediaInputInvalidError"},
    {"GstAudioExtractionProcessor", "webm cut at half", "ok"},
    {"GstAudioExtractionProcessor", "wav cut at half", "ok"},
    {"GstFrameSamplingProcessor", "mp4 cut at half", "MediaOperationFailedError"},
    {"GstFrameSamplingProcessor", "mp4 without audio cut at half", "MediaOperationFailedError"},
    {"GstFrameSamplingProcessor", "webm cut at half", "ok"},
    {"GstFrameSamplingProcessor", "wav cut at half", "MediaInputUnsupportedError"},
    {"GstStillFrameSampler", "mp4 cut at half", "MediaInputInvalidError"},
    {"GstStillFrameSampler", "mp4 without audio cut at half", "MediaInputInvalidError"},
    {"GstStillFrameSampler", "webm cut at half", "ok"},
    {"GstStillFrameSampler", "wav cut at half", "MediaInputUnsupportedError"},
    {"GstVideoClipProcessor", "mp4 cut at half", "MediaOperationFailedError"},
    {"GstVideoClipProcessor", "mp4 without audio cut at half", "MediaOperationFailedError"},
    {"GstVideoClipProcessor", "webm cut at half", "ok"},
    {"GstVideoClipProcessor", "wav cut at half", "MediaInputUnsupportedError"},
    {"_run_file_transcode", "mp4 cut at half", "MediaInputInvalidError"},
    {"_run_file_transcode", "mp4 without audio cut at half", "MediaInputInvalidError"},
    {"_run_file_transcode", "webm cut at half", "ok"},
    {"_run_file_transcode", "wav cut at half", "ok"},
};

class GstBadInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vexo::gst::ensure_initialized()) GTEST_SKIP() << "GStreamer cannot initialise";
    for (const auto& damaged : vexo_testing::damaged_media()) VEXO_SKIP_IF_GST_LACKS(damaged.source);
    VEXO_SKIP_IF_GST_LACKS({"x264enc", "mp4mux", "jpegenc", "appsink", "wavenc", "lamemp3enc"});
  }
};

TEST_F(GstBadInputs, EveryDamagedInputEndsInItsProcessorsErrorNotATimeLimit) {
  ScratchTempRoot temp;
  // Generous: each call ends within a fraction of a second.
  const auto runs = gst_testing::bad_input_runs(120);
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(std::string(e.processor) + " / " + e.input);
    const gst_testing::BadInputRun* run = nullptr;
    for (const auto& r : runs)
      if (std::string(r.processor) == e.processor) run = &r;
    const vexo_testing::DamagedMedia* damaged = nullptr;
    for (const auto& d : vexo_testing::damaged_media())
      if (std::string(d.label) == e.input) damaged = &d;
    ASSERT_TRUE(run && damaged);
    EXPECT_EQ(gst_testing::outcome_of(*run, vexo_testing::damaged_file(*damaged), damaged->mime_type), e.outcome);
  }
  EXPECT_TRUE(temp.left().empty());
}

TEST_F(GstBadInputs, AnInputThatNeverPrerollsEndsInTheTimeoutErrorWithinTheLimit) {
  vexo_testing::register_gst_test_elements();
  ScratchTempRoot temp;
  auto stalling = std::make_shared<vexo_inference::Attachment>();
  stalling->data = vexo::Bytes(vexo_testing::gst_test_input(vexo_testing::kStallingInput));
  stalling->filename = "stalls.mp4";
  stalling->mime_type = "video/mp4";
  stalling->extension = ".mp4";
  for (const auto& run : gst_testing::bad_input_runs(1)) {
    SCOPED_TRACE(run.processor);
    const auto started = std::chrono::steady_clock::now();
    try {
      run.run(std::make_shared<vexo_inference::Attachment>(*stalling));
      ADD_FAILURE() << "no error";
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), "MediaOperationTimeoutError") << e.what();
    }
    // The one bound on time here, far from both sides: a 1 s limit used to
    // take 41 s in the audio extractor (its track check waited 10 s and 30 s
    // whatever the limit).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  EXPECT_TRUE(temp.left().empty());
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
