// The Mermaid converter package: its one public name is the language-model
// converter (the abstract base stays in its own module header).
//
//   #include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid.h"
//   auto converter = vexo_multimodal::modality_converter::LMBasedImageToMermaid::from_preset();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"

namespace vexo_multimodal::modality_converter::image_to_mermaid {

using vexo_multimodal::modality_converter::LMBasedImageToMermaid;

inline constexpr std::array<std::string_view, 1> EXPORTS = {"LMBasedImageToMermaid"};

}  // namespace vexo_multimodal::modality_converter::image_to_mermaid
