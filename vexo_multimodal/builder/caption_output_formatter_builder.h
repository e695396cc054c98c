// Building a caption output formatter from a formatting strategy.
//
//   auto formatter = build_caption_output_formatter(CaptionOutputFormattingStrategy::STRUCTURED);
//   auto captioner = std::make_shared<LMBasedImageToCaption>(processor, formatter);
//
// The strategy is a CaptionOutputFormattingStrategy member or its exact
// value text ("text", "structured"); anything else raises
// vexo_core::ValueError "Invalid formatting strategy: <value>" (None for a
// null). Every call constructs a new formatter; nothing is logged.
#pragma once

#include <functional>

#include "support/value/value.h"
#include "vexo_multimodal/builder/helper/resolve_transcript_approach.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace vexo_multimodal::builder {

using CaptionOutputFormatterFactory = std::function<modality_converter::CaptionOutputFormatterPtr()>;

// Strategy to the formatter class's constructor.
const OrderedTable<constants::CaptionOutputFormattingStrategy, CaptionOutputFormatterFactory>&
CAPTION_OUTPUT_FORMATTER_REGISTRY();

modality_converter::CaptionOutputFormatterPtr build_caption_output_formatter(
    const vexo::Value& formatting_strategy);

}  // namespace vexo_multimodal::builder
