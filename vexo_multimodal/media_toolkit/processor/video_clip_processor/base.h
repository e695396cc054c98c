// The video clip family: processors that cut time windows out of a video,
// one clip per window. Its backends derive from it and implement
// `set_windows` and `_process`; the only one is GstVideoClipProcessor
// ("gstreamer", the default; gst_backend.h).
//
//   auto clipper = BackendSelectableProcessor::build<VideoClipProcessor>();  // the default
//   clipper->set_windows({{0.0, 10.0}});
//   MediaValue clip = co_await clipper->process(video);
//
// A backend takes its windows at the start of `process`, before it first
// suspends, so a caller may set windows and process without a lock between.
// Building the family with another key ("ffmpeg" included) is a
// ComponentConfigError naming "backend".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit {

class VideoClipProcessor : public BackendSelectableProcessor {
 public:
  // (start, end) in seconds.
  using Window = std::pair<double, double>;

  // The patterns of the family: every video type.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

  // Replaces the windows used when a call brings none: (start, end) pairs in
  // seconds from the start of the video, one clip per window, in order.
  virtual void set_windows(std::vector<Window> windows) = 0;

 protected:
  VideoClipProcessor() {}
};

inline constexpr const char* VIDEO_CLIP_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.video_clip_processor.base";

namespace video_clip_processor {
// Defines the family, then (in builds with GStreamer) its GStreamer backend,
// in `registry`.
void register_classes(MediaToolkitRegistry& registry);
}  // namespace video_clip_processor

}  // namespace vexo_multimodal::media_toolkit
