// The still-frame sampler on real videos made by the media fixtures.
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/processor/gst_processor_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
using gst_testing::caught;
using gst_testing::run;
using gst_testing::ScratchTempRoot;
using gst_testing::video_attachment;
using vexo::Value;

// These are the elements the still pipeline uses. Each test skips when the installed GStreamer
// lacks any of them.
const std::initializer_list<std::string_view> kStillElements = {
    "filesrc", "decodebin", "videorate", "capsfilter", "videoconvert", "videoscale", "jpegenc", "appsink", "fakesink"};

struct JpegSize {
  int width = 0, height = 0;
};
// Width and height from the frame header of a baseline JPEG.
JpegSize jpeg_size(const std::string& jpeg) {
  // The loop starts at offset 2, past the start-of-image marker, and looks for the baseline
  // start-of-frame marker 0xFF 0xC0. The bound i + 8 < size keeps byte(8) inside the data.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      auto byte = [&](std::size_t k) { return static_cast<unsigned char>(jpeg[i + k]); };
      // After the marker come a 2-byte length and a 1-byte precision. The height is in bytes 5-6
      // and the width in bytes 7-8, both big-endian.
      return {byte(7) << 8 | byte(8), byte(5) << 8 | byte(6)};
    }
  }
  // With no baseline frame header, for example in a progressive JPEG, the result is 0x0 and the
  // size checks fail.
  return {};
}

std::vector<AttachmentPtr> stills_of(MediaToolkit& sampler, AttachmentPtr video) {
  // Runs the sampler to completion on one video and returns its stills as a list.
  return attachment_list(run(sampler.process(std::move(video))));
}

TEST(GstStillFrameSampler, OneJpegStillPerSampledSecondInTimeOrder) {
  const struct {
    double seconds;
    double fps;
    std::size_t stills;
  } cases[] = {{10.0, 1.0, 10}, {25.0, 1.0, 25}, {3.0, 2.0, 6}, {4.0, 0.5, 2}};
  for (const auto& c : cases) {
    const auto spec = vexo_testing::h264_aac_mp4(c.seconds);
    VEXO_SKIP_IF_GST_LACKS(spec);
    VEXO_SKIP_IF_GST_LACKS(kStillElements);
    // Watches the scratch directory so the test can check at the end that no temporary file
    // remains.
    ScratchTempRoot temp;
    auto sampler = build_still_frame_sampler(c.fps);
    const auto stills = stills_of(*sampler, video_attachment(vexo_testing::media_fixture(spec)));
    ASSERT_EQ(stills.size(), c.stills) << c.seconds << " s at " << c.fps;
    for (std::size_t i = 0; i < stills.size(); ++i) {
      char name[32];
      // Stills are named by their index, zero-padded to six digits, so frame_000000.jpg comes
      // first.
      std::snprintf(name, sizeof name, "frame_%06zu.jpg", i);
      EXPECT_EQ(stills[i]->filename, name);
      EXPECT_EQ(stills[i]->mime_type, "image/jpeg");
      const Value& offset = stills[i]->metadata.at("time_offset");
      ASSERT_TRUE(offset.is_float());
      // A still's offset is its index divided by the rate, so at 0.5 fps the second still sits at
      // 2.0 s.
      EXPECT_NEAR(offset.as_float(), static_cast<double>(i) / c.fps, 1e-6) << name;
      EXPECT_EQ(stills[i]->metadata.at("fps"), Value(c.fps));
      // Besides time_offset and fps, a still carries no other metadata.
      EXPECT_EQ(stills[i]->metadata.size(), 2u);
      const JpegSize size = jpeg_size(stills[i]->data.data);
      // The default fixture's 320x240 frames are under the long-side limit, so the stills keep
      // that size.
      EXPECT_EQ(size.width, 320);
      EXPECT_EQ(size.height, 240);
    }
    EXPECT_TRUE(temp.left().empty());
  }
}

// A frame of 1280x720 is scaled by 768 / 1280 = 0.6, which gives 768x432.
TEST(GstStillFrameSampler, A720pVideoGives768x432Stills) {
  vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(2.0);
  spec.width = 1280;
  spec.height = 720;
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kStillElements);
  auto sampler = build_still_frame_sampler(1.0);
  const auto stills = stills_of(*sampler, video_attachment(vexo_testing::media_fixture(spec)));
  ASSERT_EQ(stills.size(), 2u);
  for (const auto& still : stills) {
    const JpegSize size = jpeg_size(still->data.data);
    EXPECT_EQ(size.width, 768);
    EXPECT_EQ(size.height, 432);
  }
}

TEST(GstStillFrameSampler, BadInputsAreTypedErrorsAndLeaveNoFile) {
  const auto video_spec = vexo_testing::h264_aac_mp4(3.0);
  const auto audio_spec = vexo_testing::audio_only(vexo_testing::AudioCodec::kAAC, vexo_testing::Container::kMP4);
  VEXO_SKIP_IF_GST_LACKS(video_spec);
  VEXO_SKIP_IF_GST_LACKS(audio_spec);
  VEXO_SKIP_IF_GST_LACKS(kStillElements);
  ScratchTempRoot temp;
  auto sampler = build_still_frame_sampler(1.0);
  const auto video = video_attachment(vexo_testing::media_fixture(video_spec));

  // Only audio, under a video MIME type.
  auto track = caught<ex::MediaTrackMissingError>(
      [&] { stills_of(*sampler, video_attachment(vexo_testing::media_fixture(audio_spec))); });
  // An audio-only file labelled as video is a missing track, not an unreadable input, and the
  // message says so.
  EXPECT_NE(std::string(track.what()).find("no readable video track"), std::string::npos) << track.what();
  // Bytes that are no media at all.
  EXPECT_THROW(stills_of(*sampler, video_attachment(vexo_testing::non_media_file())), ex::MediaInputInvalidError);
  // No MIME type; several videos at once.
  auto unlabelled = std::make_shared<Attachment>(*video);
  // This copy of a valid video differs only in its empty MIME type, which alone makes the input
  // invalid.
  unlabelled->mime_type.clear();
  EXPECT_THROW(stills_of(*sampler, unlabelled), ex::MediaInputInvalidError);
  // Two videos in one call are refused as invalid input rather than sampled one after the other.
  EXPECT_THROW(run(sampler->process(std::vector<AttachmentPtr>{video, video})), ex::MediaInputInvalidError);
  // Not a video.
  EXPECT_THROW(stills_of(*sampler, video_attachment(vexo_testing::media_fixture(video_spec), "a.jpg", "image/jpeg")),
               ex::MediaInputUnsupportedError);
  // An empty list is no error, and its result is an empty list.
  EXPECT_TRUE(attachment_list(run(sampler->process(std::vector<AttachmentPtr>{}))).empty());
  EXPECT_TRUE(temp.left().empty());
}

// A sampler on a machine that lacks one element of its pipeline.
class WithoutJpegenc : public GstStillFrameSampler {
 public:
  // The class names MediaToolkit in its initialiser list without deriving from it directly, so
  // MediaToolkit must be a virtual base, which the most-derived class has to construct itself.
  WithoutJpegenc() : MediaToolkit("WithoutJpegenc", {"video/*"}), GstStillFrameSampler(1.0, {}) {}
  bool _is_element_available(std::string_view name) const override {
    // Reports jpegenc as missing and leaves every other name to the real check.
    return name != "jpegenc" && GstStillFrameSampler::_is_element_available(name);
  }
};

TEST(GstStillFrameSampler, AMissingElementIsAnUnavailableBackend) {
  VEXO_SKIP_IF_GST_LACKS(kStillElements);
  // Building the processor fails at construction, and the error names the element that is missing.
  auto e = caught<ex::MediaBackendUnavailableError>([] { make_gst_processor<WithoutJpegenc>(); });
  EXPECT_EQ(std::string(e.what()),
            "The selected GStreamer jpegenc element backend is unavailable. Check that it is installed, or select "
            "another backend.");
}

TEST(GstStillFrameSampler, CancellationStopsThePipelineAndRemovesTheInputFile) {
  const auto spec = vexo_testing::bench_h264_aac_720p();
  VEXO_SKIP_IF_GST_LACKS(spec);
  VEXO_SKIP_IF_GST_LACKS(kStillElements);
  ScratchTempRoot temp;
  auto sampler = build_still_frame_sampler(1.0);
  auto source = video_attachment(vexo_testing::media_fixture(spec));
  // The 720p bench fixture takes long enough that cancelling after 300 ms stops a pipeline that is
  // still running.
  const std::exception_ptr outcome =
      gst_testing::cancelled_after(sampler->process(source), std::chrono::milliseconds(300));
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  // Even a cancelled run removes the input file it wrote.
  EXPECT_TRUE(temp.left().empty());
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
