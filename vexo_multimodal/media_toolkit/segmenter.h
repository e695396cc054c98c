// The segmenter package: BaseSegmenter and FixedDurationSegmenter.
#pragma once

#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "vexo_multimodal/media_toolkit/segmenter/fixed_duration_segmenter.h"

namespace vexo_multimodal::media_toolkit::segmenter {
// Defines BaseSegmenter and FixedDurationSegmenter in `registry`.
void register_classes(MediaToolkitRegistry& registry);
}  // namespace vexo_multimodal::media_toolkit::segmenter
