// The caption output formatter of structured answers: reads a YAML or JSON
// object (bare, or inside the first fenced block) and returns it as the
// captions of a "structured_caption" result whose text is the model's text
// unchanged.
//
//   StructuredCaptionOutputFormatter formatter;
//   auto r = formatter.format("```yaml\ntitle: Pump\nparts:\n  valve: ok\n```");
//   r.result;                                                  // the text as given
//   std::get<vexo::Map>(r.metadata_as<schema::CaptionResult>()->captions);
//                                                  // {"title": "Pump", "parts": {...}}
//
// It takes no options. An answer that yields no non-empty mapping (a list, a
// sentence, unreadable YAML, an empty object) is refused with
// MediaResultOperationError.
#pragma once

#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter {

class StructuredCaptionOutputFormatter : public BaseCaptionOutputFormatter {
 public:
  // The component named in every error and diagnostic context.
  static constexpr std::string_view COMPONENT = "Structured caption formatter";

  StructuredCaptionOutputFormatter()
      : StructuredCaptionOutputFormatter("StructuredCaptionOutputFormatter") {}

  schema::TextResult format(const vexo::Value& result,
                            const vexo::Kwargs& options = {}) const override;

 protected:
  explicit StructuredCaptionOutputFormatter(std::string_view class_name)
      : BaseCaptionOutputFormatter(class_name) {}

  // The structured caption parser (convert_into_structured_caption). Its
  // failures are translated by format(): errors of the core family pass with
  // the result context added, validation errors become the output-validation
  // error, anything else MediaUnexpectedOperationError.
  virtual vexo::Map _read_structured_caption(std::string_view text) const;
};

}  // namespace vexo_multimodal::modality_converter
