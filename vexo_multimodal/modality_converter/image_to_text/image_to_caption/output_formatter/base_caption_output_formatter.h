// The base of the caption output formatters: the objects that turn the raw
// text a language model returned for an image-caption request into the
// caption TextResult (its metadata a CaptionResult holding the captions).
//
//   class UpperCaseFormatter : public BaseCaptionOutputFormatter {
//    public:
//     UpperCaseFormatter() : BaseCaptionOutputFormatter("UpperCaseFormatter") {}
//     schema::TextResult format(const vexo::Value& result,
//                               const vexo::Kwargs& options = {}) const override {
//       std::string text = _validate_result_text(result, "Upper case formatter");
//       _validate_supported_options(options, {}, "Upper case formatter");
//       return _build_text_result(upper(text), "captions", vexo::Value(upper(text)),
//                                 "Upper case formatter");
//     }
//   };
//
// The four protected steps are shared by every formatter: the result-text
// check, the option check, building the result records, and turning a
// validation failure of the formatted output into a library error. Their
// public messages hold only the component name, option names and field paths;
// the wording of the underlying errors reaches only debug_info. Formatters
// keep no per-call state, so one instance may serve many converters at once.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_core/utils/logger.h"
#include "support/records/validation_error.h"
#include "support/value/value.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

class BaseCaptionOutputFormatter {
 public:
  virtual ~BaseCaptionOutputFormatter() = default;
  BaseCaptionOutputFormatter(const BaseCaptionOutputFormatter&) = delete;
  BaseCaptionOutputFormatter& operator=(const BaseCaptionOutputFormatter&) = delete;

  // Shapes the raw model output `result` (any value; a non-text one is
  // refused) with the formatter `options` into a caption result.
  virtual schema::TextResult format(const vexo::Value& result,
                                    const vexo::Kwargs& options = {}) const = 0;

  // An object handle named after the formatter's class, and back (nullptr
  // for any other value). Keyword arguments carry formatters this way.
  static vexo::Value to_value(std::shared_ptr<const BaseCaptionOutputFormatter> formatter);
  static std::shared_ptr<const BaseCaptionOutputFormatter> from_value(const vexo::Value& value);

  // The concrete class name, under which the formatter logs.
  const std::string& class_name() const { return class_name_; }

 protected:
  // Takes the logger of `class_name` (the concrete class).
  explicit BaseCaptionOutputFormatter(std::string_view class_name);

  // `result` as text. Anything else raises MediaResultOperationError (task
  // "<component> formatting") caused by a TypeError naming the value's type.
  static std::string _validate_result_text(const vexo::Value& result, std::string_view component);

  // Raises MediaOperationConfigError (parameter "supported formatter
  // options") when `options` holds a name outside `supported_options`; the
  // next step lists the unsupported and the supported names in character-code
  // order. Option values are not looked at.
  static void _validate_supported_options(const vexo::Kwargs& options,
                                          const std::set<std::string>& supported_options,
                                          std::string_view component);

  // A TextResult of `result` and `tag` whose metadata is a CaptionResult
  // holding `captions` (a text, a list of texts or a mapping) and the
  // default caption options. A rejection by either record raises the error of
  // _result_validation_error, caused by the validation error.
  static schema::TextResult _build_text_result(std::string_view result, std::string_view tag,
                                               const vexo::Value& captions,
                                               std::string_view component);

  // The MediaResultOperationError (task "<component> output validation")
  // describing `error`: its next step lists the sorted, distinct field paths
  // of the issues, never their input values. Returned, not raised.
  static exceptions::MediaResultOperationError _result_validation_error(
      const vexo::records::ValidationError& error, std::string_view component);

  // What a formatter's parsing step turns its failures into (besides the rules
  // every formatter shares).
  struct ParseFailureRules {
    // MediaUnexpectedOperationError fields for failures of no other rule.
    std::string_view unexpected_detail;
    std::string_view unexpected_next_step;
    // When set, plain value errors become MediaResultOperationError with this
    // task and next step; otherwise they take the unexpected-error rule.
    std::optional<std::pair<std::string_view, std::string_view>> value_error_result{};
  };

  // Raises the translation of `failure`, raised by the parsing step of the
  // formatter `component`, in this order: cancellation and non-std exceptions
  // pass untouched; errors of the core family pass as the same object with the
  // result context added; a validation error becomes the output-validation
  // error; then the rules of `rules`. Raised errors are chained to `failure`.
  [[noreturn]] static void _raise_parse_failure(const std::exception_ptr& failure,
                                                  std::string_view component,
                                                  const ParseFailureRules& rules);

  // Kept for subclasses; the base logs nothing.
  std::shared_ptr<vexo_core::Logger> _logger;

 private:
  std::string class_name_;
};

using CaptionOutputFormatterPtr = std::shared_ptr<const BaseCaptionOutputFormatter>;

namespace detail {

// The issue locations of `error` as dotted paths ("captions.0"), distinct and
// sorted in character-code order; issues without a location are skipped, and
// a failure to read the issues gives no paths. Input values are never read.
std::vector<std::string> validation_paths(const vexo::records::ValidationError& error);

// The named values of the diagnostic context of image-converter steps.
vexo::Kwargs image_context(std::string_view stage, std::string_view source_kind,
                           std::string_view component);

// For a failure caught at a border of the captioning code: rethrows
// cancellation and non-std exceptions untouched, and an error of the core
// family as the same object after merging `context` into its debug_info;
// returns any other failure for the caller to translate.
const std::exception& foreign_failure(const std::exception_ptr& failure,
                                      const vexo::Kwargs& context);

// Raises MediaResultOperationError with `task`, `next_step` and the
// diagnostics of `cause` under `context`, chained to `cause` (created here,
// never raised itself).
template <class Cause>
[[noreturn]] void raise_result_error(const Cause& cause, std::string task, std::string next_step,
                                     const vexo::Kwargs& context) {
  vexo_core::raise_from(
      exceptions::MediaResultOperationError({.task = std::move(task),
                                             .next_step = std::move(next_step),
                                             .debug_info = exceptions::exception_debug_info(
                                                 cause, context)}),
      std::make_exception_ptr(cause));
}
}  // namespace detail
}  // namespace vexo_multimodal::modality_converter
