/*
 * Turns a structured caption answer into a "structured_caption" result whose captions are the
 * parsed mapping and whose text is the answer unchanged. format() first requires the result to be
 * text, then refuses every option, because the allowed set is empty, then reads the text through
 * the overridable _read_structured_caption. Any parser exception goes to _raise_parse_failure
 * along with the message for unexpected failures. An empty mapping is refused before
 * _build_text_result makes the result.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

#include <exception>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/utils/image_utils.h"

namespace vexo_multimodal::modality_converter {

vexo::Map StructuredCaptionOutputFormatter::_read_structured_caption(std::string_view text) const {
  return utils::convert_into_structured_caption(text);
}

schema::TextResult StructuredCaptionOutputFormatter::format(const vexo::Value& result,
                                                            const vexo::Kwargs& options) const {
  const std::string text = _validate_result_text(result, COMPONENT);
  _validate_supported_options(options, {}, COMPONENT);

  vexo::Map captions;
  // The failure is kept as a pointer and handed on after the catch block, so the translation runs
  // outside the handler.
  std::exception_ptr failure;
  try {
    captions = _read_structured_caption(text);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    _raise_parse_failure(
        failure, COMPONENT,
        {.unexpected_detail = "the structured caption parser failed unexpectedly",
         .unexpected_next_step = "Check the structured caption output and formatter "
                                 "configuration, then retry. Contact the application owner if "
                                 "it persists."});
  }
  // An answer that yields no mapping ends here with a ValueError cause, even when the parser
  // itself did not throw.
  if (captions.empty()) {
    detail::raise_result_error(
        vexo_core::ValueError("structured caption output must be a non-empty YAML or JSON object."),
        "structured caption formatting",
        "Ask the LM to return a non-empty YAML or JSON object with structured caption fields.",
        detail::image_context("result", "string", COMPONENT));
  }
  return _build_text_result(text, constants::ConverterResultTag::STRUCTURED_CAPTION.value(),
                            vexo::Value(std::move(captions)), COMPONENT);
}

}  // namespace vexo_multimodal::modality_converter
