// The still-frame sampler's rules, in every build (with GStreamer or not).
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace ex = vexo_multimodal::exceptions;
using still_frames::StillSize;

// Each case gives a frame size and a pixel aspect ratio with the still size expected for them.
TEST(StillFrameRules, StillsFitTheLongSideWithoutEnlarging) {
  const struct {
    int width, height, par_n, par_d;
    StillSize still;
  } cases[] = {
      {1280, 720, 1, 1, {768, 432}},   // landscape
      {720, 1280, 1, 1, {432, 768}},   // portrait
      {3840, 2160, 1, 1, {768, 432}},
      {768, 768, 1, 1, {768, 768}},    // at the limit
      {320, 240, 1, 1, {320, 240}},    // never enlarged
      {720, 576, 16, 15, {768, 576}},  // wide pixels made square, displayed width kept
      {1440, 1080, 4, 3, {768, 432}},  // anamorphic 16:9
      {10000, 2, 1, 1, {768, 1}},      // a side never rounds to 0
      {640, 480, 0, 1, {640, 480}},    // an unknown aspect counts as square
  };
  for (const auto& c : cases) {
    EXPECT_EQ(still_frames::_still_size(c.width, c.height, c.par_n, c.par_d), c.still)
        << c.width << "x" << c.height << " par " << c.par_n << "/" << c.par_d;
  }
}

TEST(StillFrameRules, FramesAbove100MegapixelsAreRefused) {
  // 10000 * 10000 equals the limit of 100000000, so it is allowed. Only a larger product is
  // refused.
  EXPECT_NO_THROW(still_frames::_check_frame_pixels(10000, 10000));
  try {
    still_frames::_check_frame_pixels(10001, 10000);
    ADD_FAILURE() << "no error";
  } catch (const ex::MediaInputInvalidError& e) {
    EXPECT_EQ(std::string(e.what()),
              "No media could be loaded from the supplied input. Provide a video whose frames are at most "
              "100000000 pixels.");
    // The error reports the decode stage in its debug info, as _check_frame_pixels sets it.
    EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("decode"));
    EXPECT_EQ(vexo_core::exception_message(e.cause()),
              "Frames of 10001x10000 pixels exceed the limit of 100000000 pixels.");
  }
  // Products beyond 64 bits do not wrap round into small numbers.
  EXPECT_THROW(still_frames::_check_frame_pixels(std::int64_t{1} << 40, std::int64_t{1} << 40),
               ex::MediaInputInvalidError);
}

TEST(StillFrameRules, BadRatesAreConfigErrorsBeforeAnyBackendCheck) {
  // GStreamer is hidden here, so a ComponentConfigError shows that the rate is checked before the
  // backend.
  ScopedGstUnavailableForTesting hidden;
  // 1000.5 is just above the 1000 fps ceiling, and NaN and infinity fail the range test.
  for (double fps : {0.0, -1.0, 1000.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
    try {
      build_still_frame_sampler(fps);
      ADD_FAILURE() << "no error for " << fps;
    } catch (const ex::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()),
                "GstStillFrameSampler needs a valid target_fps. Use a frame rate above 0 and at most 1000 frames "
                "per second.")
          << fps;
    }
  }
  EXPECT_EQ(still_frames::_fps_value(1.0), vexo::Value(1));
  // A whole-number rate is stored as an integer, while 0.5 stays a float.
  EXPECT_TRUE(still_frames::_fps_value(1.0).is_int());
  EXPECT_TRUE(still_frames::_fps_value(0.5).is_float());
}

TEST(StillFrameRules, WithoutGStreamerTheBackendIsUnavailable) {
  // With GStreamer hidden, a valid rate reaches the backend branch, which throws the shared
  // unavailable error.
  ScopedGstUnavailableForTesting hidden;
  try {
    build_still_frame_sampler(1.0);
    ADD_FAILURE() << "no error";
  } catch (const ex::MediaBackendUnavailableError& e) {
    // The wording every GStreamer processor uses.
    EXPECT_EQ(std::string(e.what()), std::string(gst_unavailable_error("video").what()));
  }
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
