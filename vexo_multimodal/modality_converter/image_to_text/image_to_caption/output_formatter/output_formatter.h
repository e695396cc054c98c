// The caption output formatters, which structure a language model's caption
// answer into free-text or structured results: the base and the two
// concrete formatters.
//
//   #include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
//   auto formatter = std::make_shared<StructuredCaptionOutputFormatter>();
//
// No formatter instance is made here; the captioners and presets keep their own.
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter::output_formatter {

// The names this package offers, in their order.
inline constexpr std::array<std::string_view, 3> EXPORTS = {
    "BaseCaptionOutputFormatter", "FreeTextCaptionOutputFormatter",
    "StructuredCaptionOutputFormatter"};

}  // namespace vexo_multimodal::modality_converter::output_formatter
