// The one ordered table of the library's media components: each package
// defines its classes in `registry`, in this order, so that every family
// exists before its backends and every base before the classes below it.
// MediaToolkit::registry() runs it once.
//
// The keyframe-extractor package is not listed: it registers on first use
// (keyframe_extractor/base_keyframe_extractor.h).
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"
#include "vexo_multimodal/media_toolkit/processor/frame_sampling_processor/base.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/base.h"
#include "vexo_multimodal/media_toolkit/segmenter.h"

namespace vexo_multimodal::media_toolkit {

void register_media_toolkit_classes(MediaToolkitRegistry& registry) {
  // 1. The audio extraction family; BackendSelectableProcessor and the
  //    GStreamer base (processor/backends: BaseGstreamerProcessor) are
  //    defined on the way, then the family and its GStreamer backend.
  backend_selectable_processor::register_classes(registry);
  audio_extraction_processor::register_classes(registry);
  // 2. The frame sampling family and its GStreamer backend.
  frame_sampling_processor::register_classes(registry);
  // 3. The video clip family and its GStreamer backend.
  video_clip_processor::register_classes(registry);
  // 4. The segmenters.
  segmenter::register_classes(registry);
}

}  // namespace vexo_multimodal::media_toolkit
