// The parts of the still-frame sampler that build without GStreamer: its size
// and rate rules, and build_still_frame_sampler, which reports GStreamer
// unavailable in builds without it.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/processor/backends/gst_base_config.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/still_frame_sampler.h"
#include "vexo_multimodal/utils/image_codec.h"

#ifndef VEXO_MM_BUILT_WITH_GSTREAMER
// When the build does not define the flag it counts as 0, so build_still_frame_sampler compiles to
// the branch that throws gst_unavailable_error.
#define VEXO_MM_BUILT_WITH_GSTREAMER 0
#endif

namespace vexo_multimodal::media_toolkit {

namespace ex = vexo_multimodal::exceptions;

namespace still_frames {

// The width is first stretched by the pixel aspect ratio par_n/par_d so that pixels come out
// square. Then one factor scales both sides so the longer one is at most MAX_STILL_SIDE. For
// example, 1440x1080 at 4/3 shows as 1920x1080, and with the 768 limit the tests expect, the
// factor 0.4 gives 768x432.
StillSize _still_size(int width, int height, int par_n, int par_d) {
  double shown_width = width;
  // A zero or negative part in the ratio means the aspect is unknown, and the pixels are then
  // taken as square.
  if (par_n > 0 && par_d > 0) shown_width = static_cast<double>(width) * par_n / par_d;
  const double shown_height = height;
  const double long_side = std::max(shown_width, shown_height);
  // The factor is 1.0 when the long side already fits, so a small frame such as 320x240 is never
  // enlarged.
  const double scale = long_side > MAX_STILL_SIDE ? MAX_STILL_SIDE / long_side : 1.0;
  auto side = [scale](double v) {
    // Clamping after rounding keeps each side between 1 and MAX_STILL_SIDE. For 10000x2 the height
    // becomes 2 * 0.0768 ≈ 0.15, which rounds to 0 and is lifted to 1.
    return static_cast<int>(std::clamp(std::lround(v * scale), 1L, static_cast<long>(MAX_STILL_SIDE)));
  };
  return {side(shown_width), side(shown_height)};
}

// Comparing width with limit / height tests width * height <= limit without forming the product,
// so huge sizes cannot overflow. With a limit of 100000000 and a height of 10000, a width of 10000
// passes and 10001 throws. A zero or negative side returns without an error.
void _check_frame_pixels(std::int64_t width, std::int64_t height) {
  const std::int64_t limit = utils::image_codec::MAX_IMAGE_PIXELS;
  if (width <= 0 || height <= 0 || width <= limit / height) return;
  ex::MediaInputInvalidError error(
      {.valid_input = "Provide a video whose frames are at most " + std::to_string(limit) + " pixels.",
       .debug_info = [] {
         // Starts from the processor's shared debug info and marks the failure as belonging to the
         // decode stage.
         vexo::Map info = frame_sampling::_PROCESS_DEBUG_INFO();
         info.set("stage", "decode");
         return info;
       }()});
  // The cause carries the actual frame size, while the message the user sees names only the limit.
  error.set_cause(std::make_exception_ptr(vexo_core::ValueError(
      "Frames of " + std::to_string(width) + "x" + std::to_string(height) + " pixels exceed the limit of " +
      std::to_string(limit) + " pixels.")));
  throw error;
}

void _check_target_fps(double target_fps) {
  // Only rates in (0, MAX_TARGET_FPS] pass. NaN fails both comparisons and infinity fails the
  // upper one, so both throw.
  if (target_fps > 0 && target_fps <= static_cast<double>(frame_sampling::MAX_TARGET_FPS)) return;
  throw ex::ComponentConfigError(
      {.component = "GstStillFrameSampler",
       .parameter = "target_fps",
       .next_step = "Use a frame rate above 0 and at most " + std::to_string(frame_sampling::MAX_TARGET_FPS) +
                    " frames per second.",
       .debug_info = frame_sampling::_BUILD_DEBUG_INFO()});
}

vexo::Value _fps_value(double target_fps) {
  // A whole-number rate becomes an integer Value, so 1.0 is reported as 1 while 0.5 stays a float.
  // The 1e15 bound keeps the int64 cast in range and sends infinity to the float branch, and NaN
  // fails the trunc test.
  if (std::trunc(target_fps) == target_fps && std::abs(target_fps) < 1e15) {
    return vexo::Value(static_cast<std::int64_t>(target_fps));
  }
  return vexo::Value(target_fps);
}

}  // namespace still_frames

std::shared_ptr<MediaToolkit> build_still_frame_sampler(double target_fps) {
  // The rate is checked before the backend, so a bad rate gives ComponentConfigError even in
  // builds without GStreamer.
  still_frames::_check_target_fps(target_fps);
#if VEXO_MM_BUILT_WITH_GSTREAMER
  return GstStillFrameSampler::create(target_fps);
#else
  throw gst_unavailable_error("video");
#endif
}

}  // namespace vexo_multimodal::media_toolkit
