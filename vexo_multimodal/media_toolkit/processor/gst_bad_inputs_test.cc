// Damaged and stalling inputs through every GStreamer processor: each call
// ends at once in its processor's error for that input (or its result, where
// the readable part decodes), and an input that never prerolls ends in the
// time-out error within the call's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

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
// The inputs of kExpected: 3 s fixtures cut at half their size.
std::vector<vexo_testing::DamagedMedia> half_cuts() {
  using namespace vexo_testing;
  return {
      {"mp4", "mp4 cut at half", h264_aac_mp4(3.0), "video/mp4", 0.5},
      {"mp4 without audio", "mp4 without audio cut at half", h264_mp4_without_audio(3.0), "video/mp4", 0.5},
      {"webm", "webm cut at half", vp8_vorbis_webm(3.0), "video/webm", 0.5},
      {"wav", "wav cut at half", audio_only(AudioCodec::kPCM, Container::kWAV, 3.0), "audio/x-wav", 0.5},
  };
}

// What each processor may end in on a cut, depending on where the cut falls:
// its result where the readable part decodes, else its errors for input it
// cannot read (a demuxer's general stream error, matroskademux's on a WebM
// cut in its first cluster, comes as an operation failure) or for a track
// of which nothing decodes (or that an audio-only input lacks). Never the
// time-out error.
const std::set<std::string>& accepted_outcomes(const std::string& processor) {
  static const std::set<std::string> audio{"ok", "MediaInputInvalidError", "MediaOperationFailedError",
                                           "MediaTrackMissingError"};
  static const std::set<std::string> sampling{"ok", "MediaOperationFailedError", "MediaInputUnsupportedError",
                                              "MediaTrackMissingError"};
  static const std::set<std::string> stills{"ok", "MediaInputInvalidError", "MediaOperationFailedError",
                                            "MediaInputUnsupportedError", "MediaTrackMissingError"};
  // A window of [0.5 s, 1.5 s] past what a cut kept holds no frame.
  static const std::set<std::string> clips{"ok", "MediaOperationFailedError", "MediaResultOperationError",
                                           "MediaInputUnsupportedError", "MediaTrackMissingError"};
  if (processor == "GstAudioExtractionProcessor" || processor == "_run_file_transcode") return audio;
  if (processor == "GstFrameSamplingProcessor") return sampling;
  if (processor == "GstStillFrameSampler") return stills;
  return clips;
}

void skip_unless_gst_makes_fixtures(const std::vector<vexo_testing::DamagedMedia>& inputs) {
  for (const auto& damaged : inputs) VEXO_SKIP_IF_GST_LACKS(damaged.source);
}

class GstBadInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vexo::gst::ensure_initialized()) GTEST_SKIP() << "GStreamer cannot initialise";
    VEXO_SKIP_IF_GST_LACKS({"x264enc", "mp4mux", "jpegenc", "appsink", "wavenc", "lamemp3enc"});
  }
};

TEST_F(GstBadInputs, EveryDamagedInputEndsInItsProcessorsErrorNotATimeLimit) {
  const auto all = half_cuts();
  skip_unless_gst_makes_fixtures(all);
  ScratchTempRoot temp;
  // Generous: each call ends within a fraction of a second.
  const auto runs = gst_testing::bad_input_runs(120);
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(std::string(e.processor) + " / " + e.input);
    const gst_testing::BadInputRun* run = nullptr;
    for (const auto& r : runs)
      if (std::string(r.processor) == e.processor) run = &r;
    const vexo_testing::DamagedMedia* damaged = nullptr;
    for (const auto& d : all)
      if (d.label == e.input) damaged = &d;
    ASSERT_TRUE(run && damaged);
    EXPECT_EQ(gst_testing::outcome_of(*run, vexo_testing::damaged_file(*damaged), damaged->mime_type), e.outcome);
  }
  EXPECT_TRUE(temp.left().empty());
}

// A valid file lacking the track a processor's branch waits for ends at once
// in the missing track, as gst-launch-1.0 ends the same chain ("not-linked"):
// the video processors on an audio-only MP4, MOV, WebM or Matroska file, the
// recipe's audio extraction on a video without audio. They used to wait for
// the whole limit (here 30 s, the default 300 s). The audio extractor
// itself checks the track first, and takes the audio of the audio-only files.
TEST_F(GstBadInputs, AMissingTrackEndsTheRunAtOnce) {
  struct Input {
    std::string kind;
    vexo_testing::MediaSpec spec;
    const char* mime_type;
  };
  std::vector<Input> inputs;
  for (const auto& f : vexo_testing::audio_only_videos(2.0)) inputs.push_back({f.kind, f.spec, f.mime_type});
  inputs.push_back({"mp4 without audio", vexo_testing::h264_mp4_without_audio(2.0), "video/mp4"});
  for (const Input& input : inputs) VEXO_SKIP_IF_GST_LACKS(input.spec);
  ScratchTempRoot temp;
  for (const auto& run : gst_testing::bad_input_runs(30)) {
    const std::string processor = run.processor;
    for (const Input& input : inputs) {
      SCOPED_TRACE(processor + " / " + input.kind);
      const bool needs_video = processor != "GstAudioExtractionProcessor" && processor != "_run_file_transcode";
      const bool has_video = input.kind == "mp4 without audio";
      const std::string expected = needs_video == has_video ? "ok" : "MediaTrackMissingError";
      EXPECT_EQ(gst_testing::outcome_of(run, vexo_testing::media_fixture(input.spec), input.mime_type), expected);
    }
  }
  EXPECT_TRUE(temp.left().empty());
}

// Each fixture kind cut at every 5 % step: wherever the cut falls, every
// processor ends at once, as gst-launch-1.0 does on the same file. A WebM cut
// to 15-20 % and a faststart MP4 cut to 15 % used to wait out the whole limit:
// decodebin exposed their streams without caps (no frame decoded) and ended
// them, and the branch built for them never saw that end.
class GstCutInputs : public GstBadInputs, public ::testing::WithParamInterface<const char*> {};

TEST_P(GstCutInputs, EveryCutEndsWellWithinTheLimitInAResultOrABadInputError) {
  std::vector<vexo_testing::DamagedMedia> cuts;
  for (auto& d : vexo_testing::damaged_media())
    if (d.kind == GetParam()) cuts.push_back(std::move(d));
  ASSERT_EQ(cuts.size(), vexo_testing::every_cut_percent().size());
  skip_unless_gst_makes_fixtures(cuts);
  ScratchTempRoot temp;
  const auto runs = gst_testing::bad_input_runs(30);
  for (const auto& run : runs) {
    for (const auto& damaged : cuts) {
      SCOPED_TRACE(std::string(run.processor) + " / " + damaged.label);
      const auto file = vexo_testing::damaged_file(damaged);
      const auto started = std::chrono::steady_clock::now();
      const std::string outcome = gst_testing::outcome_of(run, file, damaged.mime_type);
      EXPECT_TRUE(accepted_outcomes(run.processor).count(outcome)) << outcome;
      // Far from both sides: each call takes well under a second, a stall
      // took the whole 30 s.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
  }
  EXPECT_TRUE(temp.left().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, GstCutInputs,
                         ::testing::Values("mp4", "faststart mp4", "fragmented mp4", "mp4 without audio", "webm",
                                           "wav", "audio-only mp4", "audio-only mov", "audio-only webm",
                                           "audio-only mkv"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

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
