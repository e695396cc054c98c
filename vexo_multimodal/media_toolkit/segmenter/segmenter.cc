/*
 * Registers the segmenter classes: the composite mixin first, then BaseSegmenter over that mixin
 * and MediaToolkit, then FixedDurationSegmenter over BaseSegmenter, each under its module path.
 */
#include "vexo_multimodal/media_toolkit/segmenter.h"

namespace vexo_multimodal::media_toolkit::segmenter {

void register_classes(MediaToolkitRegistry& registry) {
  registry.define_mixin(composite_mixin_class());
  registry.define(describe<BaseSegmenter, CompositeMediaMixin, MediaToolkit>(
      "BaseSegmenter", "vexo_multimodal.media_toolkit.segmenter.base_segmenter"));
  registry.define(describe<FixedDurationSegmenter, BaseSegmenter>(
      "FixedDurationSegmenter",
      "vexo_multimodal.media_toolkit.segmenter.fixed_duration_segmenter"));
}

}  // namespace vexo_multimodal::media_toolkit::segmenter
