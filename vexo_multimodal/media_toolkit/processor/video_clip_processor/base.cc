#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"

#ifdef VEXO_MM_WITH_GST_VIDEO_CLIP
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#endif

namespace vexo_multimodal::media_toolkit {

const std::vector<std::string>& VideoClipProcessor::SUPPORTED_MIMETYPES() {
  static const std::vector<std::string> patterns{"video/*"};
  return patterns;
}

namespace video_clip_processor {

void register_classes(MediaToolkitRegistry& registry) {
  registry.define(describe<VideoClipProcessor, BackendSelectableProcessor>(
      "VideoClipProcessor", VIDEO_CLIP_PROCESSOR_MODULE));
#ifdef VEXO_MM_WITH_GST_VIDEO_CLIP
  // Defined whether or not GStreamer works at run time: constructing it is
  // what reports a missing installation.
  gst_video_clip::register_classes(registry);
#endif
}

}  // namespace video_clip_processor
}  // namespace vexo_multimodal::media_toolkit
