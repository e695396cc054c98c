/*
 * Implements the shared steps of the caption output formatters and the detail helpers behind them.
 * Each step either returns its value or raises a library error through vexo_core::raise_from. That
 * error is chained to the original failure and carries debug_info built by exception_debug_info
 * from the image_context keys. _build_text_result and _raise_parse_failure both send record
 * validation errors through _result_validation_error, which calls validation_paths so the public
 * message shows only field paths. _raise_parse_failure calls foreign_failure first, which lets
 * cancellations, non-std exceptions and core-family errors escape before any translation is
 * attempted.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/records/records.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::exception_debug_info;
using exceptions::MediaOperationConfigError;
using exceptions::MediaResultOperationError;

// Joins the names with ", " in the order given, and returns `empty` for an empty list. For example
// {"a", "b"} gives "a, b", and {} with "none" gives "none".
std::string joined(const std::vector<std::string>& names, std::string_view empty) {
  if (names.empty()) return std::string(empty);
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

namespace detail {

// The std::set both drops duplicate paths and sorts them in std::string order. For example, two
// issues at ("captions", 0) and one at ("Result") give {"Result", "captions.0"}.
std::vector<std::string> validation_paths(const vexo::records::ValidationError& error) {
  std::set<std::string> paths;
  try {
    for (const vexo::Value& issue :
         error.errors({.include_url = false, .include_context = false, .include_input = false})) {
      const vexo::Map* fields = issue.if_map();
      const vexo::Value* loc = fields ? fields->find("loc") : nullptr;
      const vexo::List* parts = loc ? loc->if_list() : nullptr;
      // An issue adds nothing when it is not a map, has no "loc", its "loc" is not a list, or that
      // list is empty.
      if (!parts || parts->empty()) continue;
      std::string path;
      for (const vexo::Value& part : *parts) {
        if (!path.empty()) path += '.';
        // String parts are added as they are, and other parts are rendered with vexo::str. The
        // tests expect the index 0 to appear as "captions.0".
        path += part.is_string() ? part.as_string() : vexo::str(part);
      }
      paths.insert(std::move(path));
    }
  } catch (const std::exception&) {
    // Any std exception while reading the issues throws away the partial result, so the caller
    // gets no paths at all rather than an incomplete list.
    paths.clear();
  }
  return {paths.begin(), paths.end()};
}

// "operation" and "modality" are fixed, and the other three keys come from the caller. In this
// code stage is "result" or "configure".
vexo::Kwargs image_context(std::string_view stage, std::string_view source_kind,
                           std::string_view component) {
  return {{"operation", "modality_converter.convert"},
          {"stage", stage},
          {"modality", "image"},
          {"source_kind", source_kind},
          {"component", component}};
}

const std::exception& foreign_failure(const std::exception_ptr& failure,
                                      const vexo::Kwargs& context) {
  // std_exception returns null when `failure` does not hold a std::exception; such failures and
  // cancellations are rethrown unchanged.
  const std::exception* error = vexo_core::std_exception(failure);
  if (!error || vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  // The exception is rethrown only to test its dynamic type. A core BaseError gets `context`
  // merged in and leaves as the same object through `throw;`, while any other std exception is
  // caught and returned for translation.
  try {
    std::rethrow_exception(failure);
  } catch (vexo_core::BaseError& same) {
    exceptions::add_multimodal_debug_context(same, context);
    throw;
  } catch (const std::exception&) {
  }
  return *error;
}

}  // namespace detail

// The logger is looked up by the concrete class name, and the same name is kept to label the
// handle in to_value.
BaseCaptionOutputFormatter::BaseCaptionOutputFormatter(std::string_view class_name)
    : _logger(vexo_core::LoggerManager().get_logger(class_name)), class_name_(class_name) {}

vexo::Value BaseCaptionOutputFormatter::to_value(
    std::shared_ptr<const BaseCaptionOutputFormatter> formatter) {
  // A null formatter is still wrapped, under the base class name.
  std::string name = formatter ? formatter->class_name() : "BaseCaptionOutputFormatter";
  // The cast drops const for Value::object; from_value hands the pointer back as const.
  return vexo::Value::object(std::const_pointer_cast<BaseCaptionOutputFormatter>(formatter),
                             std::move(name));
}

std::shared_ptr<const BaseCaptionOutputFormatter> BaseCaptionOutputFormatter::from_value(
    const vexo::Value& value) {
  return value.object_as<BaseCaptionOutputFormatter>();
}

std::string BaseCaptionOutputFormatter::_validate_result_text(const vexo::Value& result,
                                                              std::string_view component) {
  // Any string passes verbatim, including an empty or whitespace-only one.
  if (const std::string* text = result.if_string()) return *text;
  // The cause names only the value's type (for example "NoneType", "bytes" or "dict"), never the
  // value itself.
  const vexo_core::TypeError cause("formatter result must be str, received " +
                                   result.type_name() + ".");
  // source_kind is "other" because the rejected value is not text; raise_from does not return.
  vexo_core::raise_from(
      MediaResultOperationError(
          {.task = std::string(component) + " formatting",
           .next_step = "Check that the LM response contains text before passing it to the "
                        "caption formatter.",
           .debug_info = exception_debug_info(
               cause, detail::image_context("result", "other", component))}),
      std::make_exception_ptr(cause));
}

void BaseCaptionOutputFormatter::_validate_supported_options(
    const vexo::Kwargs& options, const std::set<std::string>& supported_options,
    std::string_view component) {
  std::vector<std::string> unsupported;
  // Only the option names are checked, so an option with a null value still passes when its name
  // is supported.
  for (const auto& [name, value] : options) {
    if (!supported_options.contains(name)) unsupported.push_back(name);
  }
  if (unsupported.empty()) return;
  // std::string order puts capitals first: zeta, alpha and Beta give "Beta, alpha, zeta".
  std::sort(unsupported.begin(), unsupported.end());
  const std::string unsupported_names = joined(unsupported, "");
  // The std::set is already sorted. An empty set prints as "none".
  const std::string supported_names =
      joined({supported_options.begin(), supported_options.end()}, "none");
  const vexo_core::TypeError cause("Unsupported formatter option(s): " + unsupported_names + ".");
  vexo_core::raise_from(
      MediaOperationConfigError(
          {.component = std::string(component),
           .parameter = "supported formatter options",
           .next_step = "Remove unsupported option(s): " + unsupported_names +
                        ". Supported options: " + supported_names + ".",
           .debug_info = exception_debug_info(
               cause, detail::image_context("configure", "string", component))}),
      std::make_exception_ptr(cause));
}

schema::TextResult BaseCaptionOutputFormatter::_build_text_result(std::string_view result,
                                                                  std::string_view tag,
                                                                  const vexo::Value& captions,
                                                                  std::string_view component) {
  try {
    // CaptionResult is validated first, so rejected captions fail before any TextResult is built;
    // the validated record then becomes the metadata.
    auto caption_result = std::make_shared<schema::CaptionResult>(
        schema::CaptionResult::model_validate({{"captions", captions}}));
    return schema::TextResult::model_validate(
        {{"result", result},
         {"tag", tag},
         {"metadata", vexo::records::to_value(vexo::records::AnyRecord(caption_result))}});
  } catch (const vexo::records::ValidationError& error) {
    // Only ValidationError is translated here; any other exception propagates unchanged.
    vexo_core::raise_from(_result_validation_error(error, component), std::current_exception());
  }
}

MediaResultOperationError BaseCaptionOutputFormatter::_result_validation_error(
    const vexo::records::ValidationError& error, std::string_view component) {
  const std::vector<std::string> paths = detail::validation_paths(error);
  // When there are no paths, the field detail is left out, so an issue with an empty loc gives
  // only the generic next step.
  const std::string field_detail =
      paths.empty() ? std::string() : " Invalid output field(s): " + joined(paths, "") + ".";
  return MediaResultOperationError(
      {.task = std::string(component) + " output validation",
       .next_step = "Correct the formatted caption output and retry." + field_detail +
                    " See debug_info.original_message for sanitized validation details.",
       .debug_info =
           exception_debug_info(error, detail::image_context("result", "string", component))});
}

void BaseCaptionOutputFormatter::_raise_parse_failure(const std::exception_ptr& failure,
                                                      std::string_view component,
                                                      const ParseFailureRules& rules) {
  const vexo::Kwargs context = detail::image_context("result", "string", component);
  // foreign_failure may itself throw; only plain std exceptions get past this line.
  const std::exception* error = &detail::foreign_failure(failure, context);
  // Validation errors are checked before `rules`, so they never take the value-error or
  // unexpected-error paths.
  if (const auto* validation = dynamic_cast<const vexo::records::ValidationError*>(error)) {
    vexo_core::raise_from(_result_validation_error(*validation, component), failure);
  }
  // Without value_error_result, a ValueError falls through to the unexpected-error rule below.
  if (rules.value_error_result && dynamic_cast<const vexo_core::ValueError*>(error)) {
    vexo_core::raise_from(
        MediaResultOperationError({.task = std::string(rules.value_error_result->first),
                                   .next_step = std::string(rules.value_error_result->second),
                                   .debug_info = exception_debug_info(failure, context)}),
        failure);
  }
  // This is the catch-all rule; error_type records the dynamic type name of the failure.
  vexo_core::raise_from(
      exceptions::MediaUnexpectedOperationError(
          {.error_type = vexo_core::exception_type_name(*error),
           .detail = std::string(rules.unexpected_detail),
           .component = std::string(component),
           .next_step = std::string(rules.unexpected_next_step),
           .debug_info = exception_debug_info(failure, context)}),
      failure);
}

}  // namespace vexo_multimodal::modality_converter
