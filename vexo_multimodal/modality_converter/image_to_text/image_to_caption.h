// The image captioning package: the language-model captioner and its presets.
// The caption template (BaseImageToCaption) and its default formatter stay in
// their own module header, image_to_caption/image_to_caption.h.
//
//   #include "vexo_multimodal/modality_converter/image_to_text/image_to_caption.h"
//   auto captioner = LMBasedImageToCaption::from_preset(ImageCaptionPreset::STRUCTURED.str());
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

namespace vexo_multimodal::modality_converter::image_to_caption {

using vexo_multimodal::modality_converter::ImageCaptionPreset;
using vexo_multimodal::modality_converter::LMBasedImageToCaption;

inline constexpr std::array<std::string_view, 2> EXPORTS = {"LMBasedImageToCaption",
                                                            "ImageCaptionPreset"};

}  // namespace vexo_multimodal::modality_converter::image_to_caption
