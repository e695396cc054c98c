// The video captioning package: the language-model video captioner. The
// captioning template (BaseVideoToCaption, Postprocessor), the preset and the
// failure translation stay in their own module headers under
// video_to_caption/.
//
//   #include "vexo_multimodal/modality_converter/video_to_text/video_to_caption.h"
//   auto captioner = vexo_multimodal::modality_converter::LMBasedVideoToCaption::from_preset();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"

namespace vexo_multimodal::modality_converter::video_to_caption {

using vexo_multimodal::modality_converter::LMBasedVideoToCaption;

inline constexpr std::array<std::string_view, 1> EXPORTS = {"LMBasedVideoToCaption"};

}  // namespace vexo_multimodal::modality_converter::video_to_caption
