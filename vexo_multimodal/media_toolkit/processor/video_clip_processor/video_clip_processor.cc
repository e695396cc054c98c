#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/video_clip_processor.h"

namespace vexo_multimodal::media_toolkit {

const std::vector<std::string>& VideoClipProcessor::SUPPORTED_MIMETYPES() {
  static const std::vector<std::string> patterns{"video/*"};
  return patterns;
}

namespace video_clip_processor {

void register_classes(MediaToolkitRegistry& registry) {
  registry.define(describe<VideoClipProcessor, BackendSelectableProcessor>(
      "VideoClipProcessor", VIDEO_CLIP_PROCESSOR_MODULE));
  // The GStreamer backend (GstVideoClipProcessor) is defined here, after its
  // family.
}

}  // namespace video_clip_processor
}  // namespace vexo_multimodal::media_toolkit
