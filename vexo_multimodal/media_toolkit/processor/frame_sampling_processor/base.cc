#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/base.h"

#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/gst_backend.h"

namespace vexo_multimodal::media_toolkit {

const std::vector<std::string>& FrameSamplingProcessor::SUPPORTED_MIMETYPES() {
  static const std::vector<std::string> patterns{"video/*"};
  return patterns;
}

namespace frame_sampling_processor {

void register_classes(MediaToolkitRegistry& registry) {
  // The family is defined first; the backend defined next lists FrameSamplingProcessor among its
  // bases.
  registry.define(describe<FrameSamplingProcessor, BackendSelectableProcessor>(
      "FrameSamplingProcessor", FRAME_SAMPLING_PROCESSOR_MODULE));
  register_gst_backend(registry);
}

}  // namespace frame_sampling_processor
}  // namespace vexo_multimodal::media_toolkit
