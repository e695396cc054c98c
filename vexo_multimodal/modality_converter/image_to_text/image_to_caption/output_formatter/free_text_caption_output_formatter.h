// The default caption output formatter: reads the model's JSON answer
// (repairing malformed JSON) and returns its caption list, cleaned, as a
// "captions" result.
//
//   FreeTextCaptionOutputFormatter formatter;
//   auto r = formatter.format(R"({"captions": [" a cat ", "a cat", "", "a dog"]})");
//   r.result;                                                   // "a cat\na dog"
//   r.metadata_as<schema::CaptionResult>()->captions;           // ["a cat", "a dog"]
//   formatter.format(R"({"result": ["x"]})", {{"caption_key", "result"}});
//
// The one option, "caption_key" (default "captions"), names the member that
// holds the list of caption strings; it must be non-blank text and is matched
// exactly. Captions are trimmed, blank ones and repeats dropped, and joined
// by line feeds; an empty list gives the empty text (the captioner then
// refuses it). Every refusal is a library error whose public message holds no
// model output.
#pragma once

#include <string_view>

#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

namespace vexo_multimodal::modality_converter {

class FreeTextCaptionOutputFormatter : public BaseCaptionOutputFormatter {
 public:
  // The component named in every error and diagnostic context.
  static constexpr std::string_view COMPONENT = "Free text caption formatter";

  FreeTextCaptionOutputFormatter()
      : FreeTextCaptionOutputFormatter("FreeTextCaptionOutputFormatter") {}

  schema::TextResult format(const vexo::Value& result,
                            const vexo::Kwargs& options = {}) const override;

 protected:
  explicit FreeTextCaptionOutputFormatter(std::string_view class_name)
      : BaseCaptionOutputFormatter(class_name) {}

  // The lenient JSON reading of the model text. Its failures are translated
  // by format(): errors of the core family pass with the result context
  // added, validation errors become the output-validation error, other value
  // errors MediaResultOperationError, anything else
  // MediaUnexpectedOperationError.
  virtual vexo::Value _read_json(std::string_view text) const;
};

}  // namespace vexo_multimodal::modality_converter
