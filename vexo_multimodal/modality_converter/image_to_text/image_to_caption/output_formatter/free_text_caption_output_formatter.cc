/*
 * Turns the language model's text answer into a caption TextResult. It checks the text, the
 * options and caption_key first, then decodes the text with repair_json. The result must be a JSON
 * object whose caption_key member is a list of strings. The strings are then passed through
 * utils::get_unique_non_empty_strings, combined into the result text, and stored as the captions
 * metadata. Decoder exceptions go through _raise_parse_failure with a value-error rule, and shape
 * problems raise MediaResultOperationError through raise_unusable.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"

#include <exception>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/json_repair/json_repair.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::exception_debug_info;

constexpr std::string_view kTask = "free text caption formatting";
constexpr std::string_view kGenericNextStep =
    "Ask the LM to return a JSON object with the configured caption key set to a list of "
    "strings, or choose a formatter that accepts the returned output.";

// The name of the kind of a decoded JSON value.
std::string kind_name(const vexo::Value& value) {
  // Gives JSON names for the messages, for example a decoded 5 gives "integer"; any other kind
  // falls back to type_name.
  switch (value.kind()) {
    case vexo::Value::Kind::List: return "array";
    case vexo::Value::Kind::String: return "string";
    case vexo::Value::Kind::Int: return "integer";
    case vexo::Value::Kind::Float: return "floating-point number";
    case vexo::Value::Kind::Bool: return "boolean";
    case vexo::Value::Kind::Null: return "null";
    case vexo::Value::Kind::Map: return "object";
    default: return value.type_name();
  }
}

// Raises MediaResultOperationError for an unusable answer, caused by `cause`.
template <class Cause>
[[noreturn]] void raise_unusable(const Cause& cause, std::string next_step) {
  // Every unusable-answer error shares the task kTask and the context stage "result", source_kind
  // "string".
  detail::raise_result_error(
      cause, std::string(kTask), std::move(next_step),
      detail::image_context("result", "string", FreeTextCaptionOutputFormatter::COMPONENT));
}

// The caption key of the options, checked to be non-blank text.
std::string caption_key_of(const vexo::Kwargs& options) {
  const vexo::Value* given = options.find("caption_key");
  // An absent caption_key uses the default key; a non-string or blank value raises a configuration
  // error.
  if (!given) return std::string(constants::CaptionConstants::CAPTION_DEFAULT_JSON_KEY);
  if (const std::string* key = given->if_string(); key && !vexo::pytext::is_blank(*key)) {
    return *key;
  }
  constexpr std::string_view kWhy = "caption_key must be a non-empty string.";
  // The message is the same either way, but the cause type differs: a blank string gives
  // ValueError, and a non-string gives TypeError.
  const std::exception_ptr cause =
      given->is_string() ? std::make_exception_ptr(vexo_core::ValueError(std::string(kWhy)))
                         : std::make_exception_ptr(vexo_core::TypeError(std::string(kWhy)));
  vexo_core::raise_from(
      exceptions::MediaOperationConfigError(
          {.component = std::string(FreeTextCaptionOutputFormatter::COMPONENT),
           .parameter = "caption_key as a non-empty string",
           .next_step = "Pass caption_key as the non-empty JSON key that contains the caption "
                        "list.",
           .debug_info = exception_debug_info(
               *vexo_core::std_exception(cause),
               detail::image_context("configure", "string",
                                     FreeTextCaptionOutputFormatter::COMPONENT))}),
      cause);
}

}  // namespace

vexo::Value FreeTextCaptionOutputFormatter::_read_json(std::string_view text) const {
  return vexo::repair_json(text);
}

schema::TextResult FreeTextCaptionOutputFormatter::format(const vexo::Value& result,
                                                          const vexo::Kwargs& options) const {
  // The text, the options and the key are all checked before any decoding, so configuration errors
  // surface even for text that cannot be decoded.
  const std::string text = _validate_result_text(result, COMPONENT);
  _validate_supported_options(options, {"caption_key"}, COMPONENT);
  const std::string key = caption_key_of(options);

  vexo::Value decoded;
  std::exception_ptr failure;
  // Only std exceptions are captured here; anything else escapes from _read_json directly.
  try {
    decoded = _read_json(text);
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    // _raise_parse_failure never returns. A ValueError from the decoder becomes a result error
    // with task kTask and the generic next step.
    _raise_parse_failure(
        failure, COMPONENT,
        {.unexpected_detail = "the JSON repair parser failed unexpectedly",
         .unexpected_next_step = "Check the caption output format and formatter configuration, "
                                 "then retry. Contact the application owner if it persists.",
         .value_error_result = std::pair{kTask, kGenericNextStep}});
  }

  const vexo::Map* object = decoded.if_map();
  if (!object) {
    // For example, a decoded array gives "received array.".
    raise_unusable(vexo_core::TypeError("expected a JSON object for caption output, received " +
                                        kind_name(decoded) + "."),
                   std::string(kGenericNextStep));
  }
  // The repr_str-quoted key is used in every message below.
  const std::string quoted = vexo::pytext::repr_str(key);
  const vexo::Value* member = object->find(key);
  if (!member) {
    raise_unusable(
        vexo_core::KeyError("JSON output does not contain the configured caption_key " + quoted +
                            "."),
        "Ask the LM to include the " + quoted +
            " field as a list of caption strings, or configure caption_key to match the "
            "returned JSON field.");
  }
  std::vector<std::string> captions;
  const vexo::List* items = member->if_list();
  // The loop sets `items` to null at the first non-string, so the single check below covers both
  // "not a list" and "non-string item". An empty list passes with no captions.
  for (std::size_t i = 0; items && i < items->size(); ++i) {
    const std::string* caption = (*items)[i].if_string();
    if (!caption) {
      items = nullptr;
      break;
    }
    captions.push_back(*caption);
  }
  if (!items) {
    raise_unusable(
        vexo_core::TypeError("JSON field " + quoted + " must contain a list of strings."),
        "Ask the LM to return a JSON object with " + quoted +
            " set to a list of caption strings, or choose a formatter for the returned output.");
  }

  const std::vector<std::string> cleaned = utils::get_unique_non_empty_strings(captions);
  vexo::List caption_values(cleaned.begin(), cleaned.end());
  // The combined text becomes the result, and the same cleaned list becomes the captions in the
  // metadata.
  return _build_text_result(utils::combine_strings(cleaned),
                            constants::ConverterResultTag::CAPTION.value(),
                            vexo::Value(std::move(caption_values)), COMPONENT);
}

}  // namespace vexo_multimodal::modality_converter
