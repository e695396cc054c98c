// One frame of a local video file, taken at a time offset and encoded as an
// image (PNG unless another format is asked for).
//
//   vexo::Bytes png = vexo_multimodal::utils::extract_video_frame_at_timestamp(
//       "/data/clip.mp4", 2.5);
//
// Frames are read with OpenCV (its FFmpeg backend), which belongs to the
// optional extra "video-ffmpeg" (CMake option VEXO_WITH_OPENCV); without it
// the call raises vexo_core::ImportError. It blocks the calling thread.
#pragma once

#include <string>
#include <string_view>

#include "support/value/value.h"

namespace vexo_multimodal::utils {

// The frame at `timestamp` seconds (frame index = timestamp x frame rate,
// truncated), encoded in `output_format` ("PNG", "JPEG", ...). A timestamp
// past the last frame gives the last frame, with a warning, when the video
// reports its frame count.
//
// Raises vexo_core::FileNotFoundError when nothing exists at `video_path`,
// vexo_core::ValueError for a negative timestamp, vexo_core::ImportError when
// OpenCV is not available, and vexo_core::ValueError "Error extracting frame
// from video <path> at timestamp <t>s: <reason>" (caused by the underlying
// error) for every failure while reading or encoding.
vexo::Bytes extract_video_frame_at_timestamp(const std::string& video_path, double timestamp,
                                             std::string_view output_format = "PNG");

}  // namespace vexo_multimodal::utils
