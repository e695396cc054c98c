// The frame sampling family: processors that re-encode a video attachment at
// a lower, whole-number frame rate and return it as a new video attachment
// (a video, not still images). The family holds no processing of its own; it
// names the accepted media ("video/*") and the backends registered for it.
//
//   auto sampler = BackendSelectableProcessor::build<FrameSamplingProcessor>(
//       {}, {{"target_fps", 2}});                    // the "gstreamer" backend
//   MediaValue one_per_second = co_await sampler->process(video);
//
// Errors: building with a key that is not registered is a
// ComponentConfigError naming "backend"; the backend's own errors pass
// unchanged.
#pragma once

#include <string>
#include <vector>

#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit {

class FrameSamplingProcessor : public BackendSelectableProcessor {
 public:
  // The patterns of the family: every video type.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();

 protected:
  FrameSamplingProcessor() {}
};

inline constexpr const char* FRAME_SAMPLING_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.frame_sampling_processor.base";

namespace frame_sampling_processor {
// Defines the family and its GStreamer backend in `registry`.
void register_classes(MediaToolkitRegistry& registry);
}  // namespace frame_sampling_processor

}  // namespace vexo_multimodal::media_toolkit
