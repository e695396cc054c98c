// The video-to-text package: the video captioners. The base (BaseVideoToText)
// is reached through its own module header, video_to_text/video_to_text.h.
//
//   #include "vexo_multimodal/modality_converter/video_to_text.h"
//   auto captioner = vexo_multimodal::modality_converter::LMBasedVideoToCaption::from_preset();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption.h"

namespace vexo_multimodal::modality_converter::video_to_text {

using vexo_multimodal::modality_converter::LMBasedVideoToCaption;

inline constexpr std::array<std::string_view, 1> EXPORTS = {"LMBasedVideoToCaption"};

}  // namespace vexo_multimodal::modality_converter::video_to_text
