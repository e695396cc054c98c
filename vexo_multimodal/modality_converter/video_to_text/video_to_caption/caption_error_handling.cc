/*
 * Translates failures raised while captioning video, or while building the captioner from its
 * preset, into the package's media and configuration errors, each carrying the original exception
 * as its cause. Every translation first reduces the exception to a set of class names: its own
 * type name plus each name in a fixed table whose dynamic_cast test it passes, so base classes
 * match too. Invoker failures then go through ordered checks: timeout, configuration guidance from
 * a first-match table, missing output, and finally a generic failure with a class-specific next
 * step. Debug context comes from two static maps, one for the provider call and one for preset
 * configuration, each copied and tagged with the error's type name.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/caption_error_handling.h"

#include <array>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter::video_caption_error_handling {
namespace {

namespace inference = vexo_inference;
using exceptions::ComponentConfigError;
using exceptions::MediaOperationConfigError;
using exceptions::MediaOperationFailedError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaResultOperationError;

// Shared by both timeout paths: the invoker one and the plain TimeoutError one in request_error.
constexpr std::string_view kTimeoutMessage =
    "Media processing exceeded its time limit. Reduce media size or adjust the processing limit.";
// Task label for request_error's own paths; the invoker paths take theirs from the scope instead.
constexpr std::string_view kTask = "video caption";

// One guidance row: the setting to correct and the action to take; both may hold {operation},
// {media} and {inputs}, which fill replaces from the scope.
struct ConfigRow {
  std::string_view class_name;
  std::string_view setting;
  std::string_view action;
};

// First match wins.
constexpr std::array<ConfigRow, 6> kConfigRows{{
    {"ProviderAuthError", "LM provider credential",
     "Check that the configured credentials are valid and can access the selected model"},
    {"APITimeoutError", "LM request timeout setting", "Set a timeout suitable for the provider"},
    {"ProviderInvalidArgsError", "set of LM request parameters",
     "Check the prompt variables and parameters supported by the selected model"},
    {"ModelNotFoundError", "model ID for the configured provider",
     "Check the model ID and provider deployment"},
    {"OperationUnsupportedError", "model and provider for {operation}",
     "Select a model and provider that accept {media} input and return text"},
    {"ContextOverflowError", "prompt and context within the model input limit",
     "Reduce {inputs}, or choose a model with a larger input limit"},
}};

// Next steps for provider failures that fit no earlier check, scanned in order; the first name
// present in the error's class set wins, otherwise a generic step is used.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNextSteps{{
    {"APIConnectionError", "Check network access and provider availability, then try again."},
    {"ProviderRateLimitError", "Wait before retrying and check the provider account quota."},
    {"ProviderOverloadedError", "Retry after a short wait or choose another model."},
    {"ProviderInternalError", "Retry, and if it persists, check the provider status."},
    {"ProviderConflictError", "Check the provider deployment or request state, then try again."},
}};

// Known classes an error may derive from, by the name callers match on.
struct KnownClass {
  std::string_view name;
  // Tests whether an exception's dynamic type is, or derives from, the class behind name.
  bool (*is)(const std::exception&);
};
// dynamic_cast on a pointer yields null on a mismatch instead of throwing, so this is a plain
// yes/no test.
template <class T>
bool is(const std::exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}
// Every matching entry is collected, so order here does not matter; an error whose class derives
// from several listed classes gets all their names.
constexpr std::array<KnownClass, 27> kKnownClasses{{
    {"BaseInvokerError", is<inference::BaseInvokerError>},
    {"APITimeoutError", is<inference::APITimeoutError>},
    {"APIConnectionError", is<inference::APIConnectionError>},
    {"ProviderAuthError", is<inference::ProviderAuthError>},
    {"ProviderRateLimitError", is<inference::ProviderRateLimitError>},
    {"ProviderOverloadedError", is<inference::ProviderOverloadedError>},
    {"ProviderInternalError", is<inference::ProviderInternalError>},
    {"ProviderConflictError", is<inference::ProviderConflictError>},
    {"ProviderInvalidArgsError", is<inference::ProviderInvalidArgsError>},
    {"ContextOverflowError", is<inference::ContextOverflowError>},
    {"ModelNotFoundError", is<inference::ModelNotFoundError>},
    {"MissingOutputItemError", is<inference::MissingOutputItemError>},
    {"OperationUnsupportedError", is<inference::OperationUnsupportedError>},
    {"BaseError", is<vexo_core::BaseError>},
    {"Exception", is<vexo_core::Exception>},
    {"ValueError", is<vexo_core::ValueError>},
    {"TypeError", is<vexo_core::TypeError>},
    {"LookupError", is<vexo_core::LookupError>},
    {"KeyError", is<vexo_core::KeyError>},
    {"IndexError", is<vexo_core::IndexError>},
    {"RuntimeError", is<vexo_core::RuntimeError>},
    {"NotImplementedError", is<vexo_core::NotImplementedError>},
    {"OSError", is<vexo_core::OSError>},
    {"FileNotFoundError", is<vexo_core::FileNotFoundError>},
    {"PermissionError", is<vexo_core::PermissionError>},
    {"TimeoutError", is<vexo_core::TimeoutError>},
    {"ValidationError", is<vexo::records::ValidationError>},
}};

// A payload that is not a std::exception is rethrown as it is, so the translators only ever see
// std::exception-based errors.
const std::exception& held(const std::exception_ptr& error) {
  const std::exception* e = vexo_core::std_exception(error);
  if (!e) std::rethrow_exception(error);
  return *e;
}

// The error is taken by value so its cause can be set before it is moved into the pointer, keeping
// the original failure reachable from the translated one.
template <class E>
std::exception_ptr chained(E error, const std::exception_ptr& cause) {
  error.set_cause(cause);
  return std::make_exception_ptr(std::move(error));
}

// Example: with component "Video captioning", "model and provider for {operation}" becomes "model
// and provider for video captioning".
std::string fill(std::string_view text, const InvokerErrorScope& scope) {
  std::string out(text);
  const std::pair<std::string_view, std::string> wording[] = {
      {"{operation}", vexo::pytext::lower(scope.component)},
      {"{media}", scope.media},
      {"{inputs}", scope.inputs}};
  for (const auto& [placeholder, value] : wording) {
    // The search resumes after the inserted value, so a value that itself contains a placeholder
    // is not expanded again.
    for (auto at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

// Returns a copy with "error_type" set, leaving the shared static map untouched for later calls.
vexo::Map with_error_type(const vexo::Map& context, const std::exception& error) {
  vexo::Map info = context;
  info.set("error_type", vexo_core::exception_type_name(error));
  return info;
}

// Looks only one level down: true when the error is a vexo_core::Exception whose direct cause is,
// or derives from, vexo_core::TimeoutError; a timeout deeper in the cause chain is not seen.
bool caused_by_timeout(const std::exception& error) {
  const auto* own = dynamic_cast<const vexo_core::Exception*>(&error);
  if (!own) return false;
  const std::exception* cause = vexo_core::std_exception(own->cause());
  return cause && is<vexo_core::TimeoutError>(*cause);
}

}  // namespace

// Built once on first call and returned by reference, so the reference stays valid for the rest of
// the program; a function-local static is initialized thread-safely.
const InvokerErrorScope& VIDEO_CAPTION_SCOPE() {
  static const InvokerErrorScope scope{"video caption", "Video captioning", "video",
                                       "the prompt, the video, or the multimodal context"};
  return scope;
}

// Debug context for failures of the provider call during convert.
const vexo::Map& REQUEST_DEBUG_CONTEXT() {
  static const vexo::Map context{{"operation", "modality_converter.convert"},
                                 {"stage", "provider_call"},
                                 {"component", "video caption generation"},
                                 {"modality", "video"},
                                 {"source_kind", "attachment"}};
  return context;
}

// Debug context for failures while configuring the captioner from its preset.
const vexo::Map& PRESET_DEBUG_CONTEXT() {
  static const vexo::Map context{{"operation", "modality_converter.from_preset"},
                                 {"stage", "configure"},
                                 {"component", "video caption preset"},
                                 {"modality", "video"},
                                 {"source_kind", "unknown"}};
  return context;
}

// The set drops duplicates when the reported type name equals a table name; an APITimeoutError
// whose class derives from BaseInvokerError yields its type name, "APITimeoutError" and
// "BaseInvokerError".
std::set<std::string> _class_names(const std::exception& error) {
  std::set<std::string> names{vexo_core::exception_type_name(error)};
  for (const KnownClass& known : kKnownClasses) {
    if (known.is(error)) names.emplace(known.name);
  }
  return names;
}

// Walks kConfigRows in table order rather than by the most specific class, so an error matching
// both ProviderAuthError and APITimeoutError gets the credential guidance; returns the filled
// setting and action, or nullopt when no row matches.
std::optional<std::pair<std::string, std::string>> _invoker_config_guidance(
    const std::exception& error, const InvokerErrorScope& scope) {
  const std::set<std::string> names = _class_names(error);
  for (const ConfigRow& row : kConfigRows) {
    if (names.contains(std::string(row.class_name))) {
      return std::pair{fill(row.setting, scope), fill(row.action, scope)};
    }
  }
  return std::nullopt;
}

// The checks run in a fixed order and each returns, so an error matching several categories takes
// the first.
std::exception_ptr invoker_request_error(const std::exception_ptr& error,
                                         const InvokerErrorScope& scope,
                                         const vexo::Map& debug_info) {
  const std::exception& e = held(error);
  const std::set<std::string> names = _class_names(e);
  // Timeout is checked first, so an APITimeoutError never reaches its configuration row here; that
  // row is used only by preset_error.
  if (names.contains("APITimeoutError") || caused_by_timeout(e)) {
    return chained(MediaOperationTimeoutError::_from_message(std::string(kTimeoutMessage), debug_info),
                   error);
  }
  // Example: a ProviderAuthError gives parameter "a valid LM provider credential" and a next step
  // ending in "selected model, then try again.".
  if (auto guidance = _invoker_config_guidance(e, scope)) {
    return chained(MediaOperationConfigError({.component = scope.component,
                                              .parameter = "a valid " + guidance->first,
                                              .next_step = guidance->second + ", then try again.",
                                              .debug_info = debug_info}),
                   error);
  }
  // The provider answered but produced no text item, so this is reported as a result error with
  // the shared RETRY wording.
  if (names.contains("MissingOutputItemError")) {
    return chained(MediaResultOperationError(
                       {.task = scope.task,
                        .next_step = "The model returned no text output. " + std::string(RETRY),
                        .debug_info = debug_info}),
                   error);
  }
  // Used when the error's class set holds none of the kNextSteps names.
  std::string next_step = "Check the selected model and provider settings, then try again.";
  for (const auto& [class_name, step] : kNextSteps) {
    if (names.contains(std::string(class_name))) {
      next_step = step;
      break;
    }
  }
  // The reason names the error's concrete type, so the message stays specific even on the generic
  // path.
  return chained(MediaOperationFailedError(
                     {.task = scope.task,
                      .reason = "the language model provider raised " +
                                vexo_core::exception_type_name(e),
                      .next_step = std::move(next_step),
                      .debug_info = debug_info}),
                 error);
}

// Entry point for failures of a caption request; every branch uses the request context tagged with
// the error's type name.
std::exception_ptr request_error(const std::exception_ptr& error) {
  const std::exception& e = held(error);
  vexo::Map context = with_error_type(REQUEST_DEBUG_CONTEXT(), e);
  // Any invoker error, whatever else it derives from, goes through the invoker rules above.
  if (is<inference::BaseInvokerError>(e)) {
    return invoker_request_error(error, VIDEO_CAPTION_SCOPE(), context);
  }
  // Timeouts outside the invoker get the same message as invoker timeouts.
  if (is<vexo_core::TimeoutError>(e)) {
    return chained(
        MediaOperationTimeoutError::_from_message(std::string(kTimeoutMessage), std::move(context)),
        error);
  }
  // A response that fails record validation is a result error that points at the expected format.
  if (is<vexo::records::ValidationError>(e)) {
    return chained(MediaResultOperationError(
                       {.task = std::string(kTask),
                        .next_step = "The model response does not match the expected schema. " +
                                     std::string(CHECK_FORMAT),
                        .debug_info = std::move(context)}),
                   error);
  }
  // Fallback for every other failure, pointing at the request processor and the model
  // configuration.
  return chained(MediaOperationFailedError(
                     {.task = std::string(kTask),
                      .reason = "the language model request raised " +
                                vexo_core::exception_type_name(e),
                      .next_step = "Check the request processor and model configuration, then try "
                                   "again.",
                      .debug_info = std::move(context)}),
                 error);
}

// Always yields a ComponentConfigError; timeouts get no separate branch here.
std::exception_ptr preset_error(const std::exception_ptr& error) {
  const std::exception& e = held(error);
  // Unlike the request path, the setting is used without the "a valid " prefix; with no matching
  // row a generic invoker-configuration message is used.
  auto [setting, action] = _invoker_config_guidance(e, VIDEO_CAPTION_SCOPE())
                               .value_or(std::pair<std::string, std::string>{
                                   "LM invoker configuration",
                                   "Check the model ID, provider settings, and prompt builder "
                                   "options"});
  // The next step asks the user to create the captioner again, since the failure happened while
  // building it.
  return chained(ComponentConfigError({.component = "Video caption preset",
                                       .parameter = std::move(setting),
                                       .next_step = action + ", then create the captioner again.",
                                       .debug_info = with_error_type(PRESET_DEBUG_CONTEXT(), e)}),
                 error);
}

}  // namespace vexo_multimodal::modality_converter::video_caption_error_handling
