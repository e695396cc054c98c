// The image-to-text package: the language-model captioner and the
// language-model Mermaid converter. The bases and the OCR interface are reached
// through their own module headers.
//
//   #include "vexo_multimodal/modality_converter/image_to_text.h"
//   auto captioner = vexo_multimodal::modality_converter::LMBasedImageToCaption::from_preset();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid.h"

namespace vexo_multimodal::modality_converter::image_to_text {

using vexo_multimodal::modality_converter::LMBasedImageToCaption;
using vexo_multimodal::modality_converter::LMBasedImageToMermaid;

inline constexpr std::array<std::string_view, 2> EXPORTS = {"LMBasedImageToCaption",
                                                            "LMBasedImageToMermaid"};

}  // namespace vexo_multimodal::modality_converter::image_to_text
