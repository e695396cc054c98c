// The hybrid video captioning package: HybridVideoToCaption, the pipeline
// modes, the flow context handed to flows, and the preset names.
//
//   using vexo_multimodal::modality_converter::HybridVideoToCaption;
//   HybridVideoToCaption captioner({.image_captioner = my_image_captioner});
#pragma once

#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace vexo_multimodal::modality_converter {
using hybrid_video_to_caption::FlowContext;
using hybrid_video_to_caption::HybridPreset;
using hybrid_video_to_caption::PipelineMode;
}  // namespace vexo_multimodal::modality_converter
