/*
 * Checks the media fixture generator by decoding what it makes: each preset must hold the streams,
 * duration, frame count and caps it was asked for. Further tests cover per-frame colours,
 * byte-exact truncation, the rejection of non-media input, and the rule that the first finished
 * copy of a shared fixture wins. Every generating test first skips when GStreamer lacks an element
 * the spec needs.
 */
#include "testing/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/scratch_area.h"

namespace vexo_testing {
namespace {

// The do/while(0) makes the macro one statement; GTEST_SKIP returns from the enclosing function,
// so use it directly in a test body. Only the first missing element is reported.
#define SKIP_IF_MISSING(spec)                                                     \
  do {                                                                            \
    auto missing = missing_elements(spec);                                        \
    if (!missing.empty()) GTEST_SKIP() << "GStreamer lacks " << missing.front(); \
  } while (0)

// One parameterised case: a spec, the stream counts describe must find, and a caps prefix that
// must start at least one stream's caps.
struct Case {
  const char* label;
  MediaSpec spec;
  int video_streams, audio_streams;
  const char* first_caps_prefix;  // of the first stream the container lists
};

// Lets gtest print a case by its label instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class FixtureCases : public ::testing::TestWithParam<Case> {};

TEST_P(FixtureCases, HoldTheStreamsAndDurationAsked) {
  const Case& c = GetParam();
  SKIP_IF_MISSING(c.spec);
  const auto path = media_fixture(c.spec);
  // A second request for the same spec must give back the same cached path.
  EXPECT_EQ(media_fixture(c.spec), path);  // cached
  const MediaReport r = describe(path);
  EXPECT_NEAR(r.duration_seconds, c.spec.duration_seconds, 0.1);
  EXPECT_EQ(r.video_streams, c.video_streams);
  EXPECT_EQ(r.audio_streams, c.audio_streams);
  ASSERT_FALSE(r.stream_caps.empty());
  bool found = false;
  // rfind(prefix, 0) == 0 is a starts-with test; any stream may match, not only the first.
  for (const auto& caps : r.stream_caps) found |= caps.rfind(c.first_caps_prefix, 0) == 0;
  EXPECT_TRUE(found) << c.first_caps_prefix << " in " << ::testing::PrintToString(r.stream_caps);
  if (c.video_streams) {
    // Expected frames are duration times fps, rounded: 1.0 s at 30 fps gives 30.
    EXPECT_EQ(r.video_frames, std::lround(c.spec.duration_seconds * c.spec.fps));
  }
  if (c.audio_streams) {
    EXPECT_NEAR(r.decoded_audio_seconds, c.spec.duration_seconds, 0.1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Media, FixtureCases,
    ::testing::Values(
        Case{"h264_aac", h264_aac_mp4(1.0), 1, 1, "video/x-h264"},
        Case{"video_only", h264_mp4_without_audio(1.0), 1, 0, "video/x-h264"},
        Case{"two_audio", h264_two_aac_streams_mp4(1.0), 1, 2, "audio/mpeg"},
        Case{"webm", vp8_vorbis_webm(1.0), 1, 1, "video/x-vp8"},
        Case{"wav", audio_only(AudioCodec::kPCM, Container::kWAV, 1.0), 0, 1, "audio/x-wav"},
        Case{"mp3", audio_only(AudioCodec::kMP3, Container::kMP3, 1.0), 0, 1, "audio/mpeg"},
        Case{"opus_ogg", audio_only(AudioCodec::kOpus, Container::kOgg, 1.0), 0, 1, "audio/x-opus"},
        Case{"mkv_vorbis", MediaSpec{.duration_seconds = 1.0, .audio = AudioCodec::kVorbis,
                                     .container = Container::kMKV},
             1, 1, "audio/x-vorbis"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ColouredFrames, EachDecodedFrameHasItsKnownColour) {
  MediaSpec spec = coloured_h264_aac_mp4();
  // One second at 30 fps gives the 30 frames checked below.
  spec.duration_seconds = 1.0;  // same generator, shorter file
  SKIP_IF_MISSING(spec);
  const MediaReport r = describe(media_fixture(spec), /*with_frame_colours=*/true);
  ASSERT_EQ(r.frame_colours.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    const Rgb want = frame_colour(i), got = r.frame_colours[i];
    // A tolerance of 6 per channel allows for lossy H.264 encoding.
    EXPECT_NEAR(got.r, want.r, 6) << "frame " << i;
    EXPECT_NEAR(got.g, want.g, 6) << "frame " << i;
    EXPECT_NEAR(got.b, want.b, 6) << "frame " << i;
  }
  // Neighbouring frames must differ, so the loop cannot pass on a single constant colour.
  EXPECT_NE(frame_colour(0).r, frame_colour(1).r);
}

TEST(BrokenInputs, TruncatedCopiesAreCutAndNonMediaDoesNotDecode) {
  const MediaSpec spec = h264_aac_mp4(1.0);
  SKIP_IF_MISSING(spec);
  const auto whole = media_fixture(spec);
  const auto cut = truncated_copy(whole, 0.5);
  // Keeping 0.5 of the bytes gives half the size rounded down, e.g. 1001 bytes becomes 500.
  EXPECT_EQ(read_file(cut).size(), read_file(whole).size() / 2);
  EXPECT_THROW(describe(non_media_file()), std::runtime_error);
}

TEST(SharedFixtures, TheFirstFinishedCopyStaysWhenAnotherFinishesLater) {
  // A private scratch folder keeps this test away from the shared fixture cache.
  const vexo::testing::ScratchArea area("media-fixtures");
  const auto& dir = area.path();
  const auto target = dir / "clip.mp4";
  const auto write = [&](const char* name, const char* bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  EXPECT_TRUE(publish_fixture(write("first.part", "first"), target));
  EXPECT_FALSE(publish_fixture(write("second.part", "second"), target));
  EXPECT_EQ(read_file(target), "first");
  // Publishing consumes the finished file whether it won or lost.
  EXPECT_FALSE(std::filesystem::exists(dir / "first.part"));
  EXPECT_FALSE(std::filesystem::exists(dir / "second.part"));
}

}  // namespace
}  // namespace vexo_testing
