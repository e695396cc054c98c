/*
 * Maps a formatting strategy to a factory in a static two-entry table and calls that factory, so
 * each build returns a newly made formatter. The lookup accepts a Value; when nothing matches, the
 * error quotes string input verbatim and renders any other value through vexo::str.
 */
#include "vexo_multimodal/builder/caption_output_formatter_builder.h"

#include <memory>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace vexo_multimodal::builder {

using constants::CaptionOutputFormattingStrategy;

const OrderedTable<CaptionOutputFormattingStrategy, CaptionOutputFormatterFactory>&
CAPTION_OUTPUT_FORMATTER_REGISTRY() {
  // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
  static const OrderedTable<CaptionOutputFormattingStrategy, CaptionOutputFormatterFactory> table{
      {CaptionOutputFormattingStrategy::TEXT,
       [] { return std::make_shared<modality_converter::FreeTextCaptionOutputFormatter>(); }},
      {CaptionOutputFormattingStrategy::STRUCTURED,
       [] { return std::make_shared<modality_converter::StructuredCaptionOutputFormatter>(); }}};
  return table;
}

modality_converter::CaptionOutputFormatterPtr build_caption_output_formatter(
    const vexo::Value& formatting_strategy) {
  const auto* factory = find_entry(CAPTION_OUTPUT_FORMATTER_REGISTRY(), formatting_strategy);
  if (!factory) {
    // String input is quoted unchanged, so case and spacing show exactly as given, for example
    // "Invalid formatting strategy:  text".
    const std::string* text = formatting_strategy.if_string();
    throw vexo_core::ValueError("Invalid formatting strategy: " +
                                (text ? *text : vexo::str(formatting_strategy)));
  }
  return (*factory)();
}

}  // namespace vexo_multimodal::builder
