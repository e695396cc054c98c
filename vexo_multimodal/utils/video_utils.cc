#include "vexo_multimodal/utils/video_utils.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/media_download/media_download.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/utils/image_codec.h"

#ifdef VEXO_MM_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace vexo_multimodal::utils {
namespace {

constexpr std::string_view kInstallCommand = "cmake -DVEXO_WITH_OPENCV=ON";
constexpr std::string_view kOpenCvPackage = "opencv (libopencv-videoio)";
constexpr std::string_view kCodecPackage = "libvips";

const std::shared_ptr<vexo_core::Logger>& module_logger() {
  static const std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.video_utils");
  return logger;
}

std::string seconds_text(double seconds) { return vexo::pytext::float_repr(seconds); }

#ifdef VEXO_MM_HAVE_OPENCV

// A whole number from a float, as a checked truncation toward zero.
double whole_number(double value) {
  if (std::isnan(value)) throw vexo_core::ValueError("cannot convert float NaN to integer");
  if (std::isinf(value)) throw vexo_core::ValueError("cannot convert float infinity to integer");
  return std::trunc(value);
}

vexo::Bytes read_and_encode(const std::string& video_path, double timestamp,
                            std::string_view output_format) {
  // OpenCV seeks in the file and holds a frame, never the whole video, so
  // the media size cap has no say here; but it opens the path itself and
  // would wait for ever on a FIFO without a writer, or open the file named
  // before a NUL. The path is checked through the one local opener first, and
  // only a regular file is handed on.
  vexo::media_download::LocalFile checked;
  const bool regular = vexo::media_download::open_local_file(video_path, checked).ok() &&
                       S_ISREG(checked.status().st_mode);
  cv::VideoCapture capture;
  if (regular) capture.open(video_path, cv::CAP_FFMPEG);
  if (!capture.isOpened()) {
    throw vexo_core::ValueError("Failed to open video file: " + video_path);
  }
  // A small file may declare huge frames: refuse them before one is decoded.
  const double frame_pixels =
      capture.get(cv::CAP_PROP_FRAME_WIDTH) * capture.get(cv::CAP_PROP_FRAME_HEIGHT);
  if (frame_pixels > static_cast<double>(image_codec::MAX_IMAGE_PIXELS)) {
    throw vexo_core::ValueError(fmt::format("Frames of {:.0f}x{:.0f} pixels exceed the limit of {} pixels.",
                                            capture.get(cv::CAP_PROP_FRAME_WIDTH),
                                            capture.get(cv::CAP_PROP_FRAME_HEIGHT),
                                            image_codec::MAX_IMAGE_PIXELS));
  }
  const double fps = capture.get(cv::CAP_PROP_FPS);
  if (fps <= 0) {
    throw vexo_core::ValueError("Invalid FPS (" + seconds_text(fps) +
                                ") in video file: " + video_path);
  }
  double frame_index = whole_number(timestamp * fps);
  const double frame_count = whole_number(capture.get(cv::CAP_PROP_FRAME_COUNT));
  // Only a known, positive frame count clamps; an unknown count (0 or -1)
  // leaves the seek to the reader, and the index never goes below zero.
  if (frame_count > 0 && frame_index >= frame_count) {
    module_logger()->warning(fmt::format(
        "Timestamp {}s (frame {:.0f}) exceeds video duration. Using last frame (frame {:.0f}).",
        seconds_text(timestamp), frame_index, frame_count - 1));
    frame_index = frame_count - 1;
  }
  capture.set(cv::CAP_PROP_POS_FRAMES, frame_index);
  cv::Mat frame;
  const bool ok = capture.read(frame);
  capture.release();
  if (!ok || frame.empty()) {
    throw vexo_core::ValueError("Failed to extract frame at timestamp " + seconds_text(timestamp) +
                                "s from " + video_path);
  }
  cv::Mat rgb;
  cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);

  try {
    image_codec::ensure_started();
  } catch (const image_codec::ImageCodecUnavailableError&) {
    vexo_core::raise_from(
        vexo_core::ImportError(std::string(kCodecPackage) +
                               " is required for image format conversion. Install video "
                               "dependencies with: " +
                               std::string(kInstallCommand)),
        std::current_exception());
  }
  vexo::Bytes encoded = image_codec::Image::from_rgb(rgb.ptr<std::uint8_t>(0), rgb.cols, rgb.rows,
                                                     rgb.step[0])
                            .encode(output_format);
  module_logger()->debug("Successfully extracted frame at %ss", timestamp);
  return encoded;
}

#endif  // VEXO_MM_HAVE_OPENCV

}  // namespace

vexo::Bytes extract_video_frame_at_timestamp(const std::string& video_path, double timestamp,
                                             std::string_view output_format) {
  module_logger()->debug("Extracting frame at timestamp %ss", timestamp);
  std::error_code ec;
  if (!std::filesystem::exists(video_path, ec)) {
    throw vexo_core::FileNotFoundError("Video file not found: " + video_path);
  }
  if (timestamp < 0) {
    throw vexo_core::ValueError("Timestamp must be non-negative, got: " + seconds_text(timestamp));
  }
#ifndef VEXO_MM_HAVE_OPENCV
  (void)output_format;
  vexo_core::raise_from(
      vexo_core::ImportError(std::string(kOpenCvPackage) +
                             " is required for video frame extraction. Install video "
                             "dependencies with: " +
                             std::string(kInstallCommand)),
      std::make_exception_ptr(
          vexo_core::ImportError("this build of the library was made without OpenCV")));
#else
  std::exception_ptr failure;
  std::string reason;
  try {
    return read_and_encode(video_path, timestamp, output_format);
  } catch (const std::exception& e) {
    failure = std::current_exception();
    reason = e.what();
  } catch (...) {
    failure = std::current_exception();
    reason = "unknown error";
  }
  vexo_core::raise_from(vexo_core::ValueError("Error extracting frame from video " + video_path +
                                              " at timestamp " + seconds_text(timestamp) +
                                              "s: " + reason),
                        failure);
#endif
}

}  // namespace vexo_multimodal::utils
