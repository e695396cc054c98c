/*
 * Translates failures of the language-model image captioner into the library's media and
 * configuration errors, raised chained to the caught failure. A message is either composed from
 * the failure's own text or rendered from the error class's template. A composed message is
 * redacted, cut, stripped of a leading invoker tag and followed by a next step unless it already
 * gives one. Two row tables pick a parameter and next step by instance match, while a name table
 * picks guidance by exact class name. raise_legacy_request_error tries time-outs, credentials,
 * request configuration and missing output in that order before falling back to a generic failure.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_error_handling.h"

#include <array>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/pytext/pytext.h"
#include "support/regex/regex.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::modality_converter::caption_error_handling {
namespace {

namespace inference = vexo_inference;
using exceptions::ComponentConfigError;
using exceptions::exception_debug_info;
using exceptions::MediaOperationConfigError;
using exceptions::MediaOperationFailedError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaResultOperationError;

// Cap handed to redact_text: a 2100-character message comes out as its first 2000 characters plus
// a truncation marker, before any next step is appended.
constexpr std::size_t kMessageLimit = 2000;
// The lowercase name goes into debug info and the time-out task. The capitalised one below opens
// the templated configuration message, as in "Image caption generation requires ...".
constexpr std::string_view kRequestComponent = "image caption generation";
constexpr std::string_view kConfigComponent = "Image caption generation";
constexpr std::string_view kPresetComponent = "image caption preset";
constexpr std::string_view kTimeoutNextStep = "Retry the request or increase the LM request timeout.";
constexpr std::string_view kCredentialNextStep =
    "Check that the configured credentials can access the selected model, then rebuild the "
    "captioner.";
constexpr std::string_view kMissingOutputNextStep =
    "Check that the selected model supports image input and returns a text response.";
constexpr std::string_view kPresetNextStep =
    "Check the model ID, provider settings, and prompt builder options, then create the "
    "converter again.";
constexpr std::string_view kDefaultGuidance =
    "Review the original inference error and debug information, then check the selected model "
    "and provider settings.";

// Looked up by comparing the failure's type name as a string, so only the exact class matches. A
// subclass of a listed class, or a base class such as BaseInvokerError, gets kDefaultGuidance.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kNextSteps{{
    {"APITimeoutError", kTimeoutNextStep},
    {"APIConnectionError", "Check network access and provider availability, then retry."},
    {"ProviderAuthError",
     "Check that the configured credentials are valid and can access the selected model."},
    {"ProviderRateLimitError", "Wait before retrying and check the provider account quota."},
    {"ProviderOverloadedError", "Retry after a short wait or select another available model."},
    {"ContextOverflowError",
     "Reduce the prompt or context images, or select a model with a larger input limit."},
    {"ModelNotFoundError", "Check the model ID and provider deployment, then retry."},
    {"ProviderInvalidArgsError",
     "Check that the model supports the configured request and prompt options."},
    {"ProviderInternalError",
     "Retry; if it persists, check the provider status and contact the application owner."},
    {"ProviderConflictError", "Check the provider deployment or request state, then retry."},
    {"MissingOutputItemError", "Check that the model supports image input and returns text output."},
    {"OperationUnsupportedError", "Select a model and provider that support image captioning."},
    {"FileOperationError", "Check that the image data is readable and retry the request."},
    {"SkillOperationError",
     "Check whether the selected model/provider supports the required invocation skill."},
    {"InvokerRuntimeError",
     "Review the inference debug information and selected model/provider settings."},
}};

// True when `e` is a T or derives from it, which lets the row tables match subclasses too.
template <class T>
bool is(const std::exception& e) {
  return dynamic_cast<const T*>(&e) != nullptr;
}

struct ConfigRow {
  bool (*matches)(const std::exception&);
  std::string_view parameter;
  std::string_view next_step;
};

// Rows for a failed caption request. Credential and API time-out errors are absent because
// raise_legacy_request_error handles them before it consults this table.
constexpr std::array<ConfigRow, 4> kRequestRows{{
    {is<inference::ProviderInvalidArgsError>, "valid LM request parameters",
     "Check the prompt variables and parameters supported by the selected model, then retry."},
    {is<inference::ModelNotFoundError>, "a model ID available to the configured provider",
     "Check the model ID and provider deployment, then retry."},
    {is<inference::OperationUnsupportedError>, "a model and provider that support image captioning",
     "Select a model and provider that accept image input and return text."},
    {is<inference::ContextOverflowError>, "a prompt and image context within the model input limit",
     "Reduce the prompt or context images, or choose a model with a larger input limit."},
}};

// Rows for building a preset, where credentials and time-outs count as setup problems too. Every
// step but the context-overflow one says to create the captioner again.
constexpr std::array<ConfigRow, 6> kSetupRows{{
    {is<inference::ProviderAuthError>, "LM provider credential set",
     "Check the credentials and selected model access, then create the captioner again."},
    {is<inference::APITimeoutError>, "LM request timeout setting",
     "Set a timeout suitable for the provider and create the captioner again."},
    {is<inference::ProviderInvalidArgsError>, "LM request parameter configuration",
     "Check the configured prompt and model parameters, then create the captioner again."},
    {is<inference::ModelNotFoundError>, "model ID supported by the configured provider",
     "Check the model ID and provider deployment, then create the captioner again."},
    {is<inference::OperationUnsupportedError>, "image-caption-capable model and provider",
     "Select a model and provider that accept image input and return text, then create the "
     "captioner again."},
    {is<inference::ContextOverflowError>, "prompt and image context within the model input limit",
     "Reduce the configured prompt or context images, or select a model with a larger input "
     "limit."},
}};

// Scans the rows in order and returns the first match, so when classes are related the earlier row
// wins; no match gives nullopt.
std::optional<std::pair<std::string, std::string>> first_row(const auto& rows,
                                                             const std::exception& error) {
  for (const ConfigRow& row : rows) {
    if (row.matches(error)) return std::pair{std::string(row.parameter), std::string(row.next_step)};
  }
  return std::nullopt;
}

const vexo::Regex& invoker_tag() {
  // Case-insensitive and anchored at the start, and `[^\]]*` cannot cross a closing bracket, so
  // only one leading tag is taken. "[AInvoker][BInvoker] refused" keeps "[BInvoker] refused", and
  // " [AInvoker]" with a leading blank is not matched.
  static const vexo::Regex pattern(R"((?i)^\[[^\]]*Invoker\]\s*)");
  return pattern;
}

const vexo::Regex& recovery_action() {
  // A recovery verb must open the text or follow sentence punctuation plus whitespace, optionally
  // after a bracketed tag and "please", and must end at a word boundary. So "Failed: check the
  // key" matches, while "Failed:check the key", "used the key" and "settings are wrong" do not.
  static const vexo::Regex pattern(
      R"((?i)(?:^|[.!?:;]\s+)(?:\[[^\]]+\]\s*)?(?:please\s+)?)"
      R"((?:try|retry|check|ensure|verify|provide|supply|set|configure|select|use|reduce|)"
      R"(increase|adjust|wait|update|remove|correct|contact|make\s+sure)\b)");
  return pattern;
}

// The std::exception held by `error`; a non-std failure passes untouched.
const std::exception& held(const std::exception_ptr& error) {
  const std::exception* e = vexo_core::std_exception(error);
  if (!e) std::rethrow_exception(error);
  return *e;
}

vexo::Map request_context(std::string_view stage = "provider_call") {
  return detail::image_context(stage, "bytes", kRequestComponent);
}

[[noreturn]] void raise_caption_component_configuration_error(const std::exception_ptr& error,
                                                              const std::string& parameter,
                                                              const std::string& next_step) {
  // Debug info comes from the preset context plus the setup row's parameter. The append is not
  // forced, so an instruction already in the message suppresses the row's step.
  vexo::Map info = exception_debug_info(error, preset_context());
  info.set("component", kPresetComponent);
  info.set("parameter", parameter);
  vexo_core::raise_from(ComponentConfigError::_from_message(
                            _append_next_step(held(error), next_step), std::move(info)),
                        error);
}

[[noreturn]] void raise_caption_result_error(const std::exception_ptr& error) {
  // Used for missing output: stage "result", with the model-support step appended unless the
  // message already instructs.
  vexo_core::raise_from(
      MediaResultOperationError::_from_message(
          _append_next_step(held(error), kMissingOutputNextStep),
          exception_debug_info(error, detail::image_context("result", "bytes", kRequestComponent))),
      error);
}

}  // namespace

vexo::Map preset_context() {
  return {{"operation", "modality_converter.from_preset"},
          {"stage", "configure"},
          {"component", kPresetComponent},
          {"modality", "image"},
          {"source_kind", "unknown"}};
}

bool _has_recovery_action(std::string_view message) {
  return recovery_action().search(message).has_value();
}

std::string _append_next_step(const std::exception& error, std::string_view next_step,
                              bool force) {
  // Redaction and truncation come first, so the tag test and the instruction search both see the
  // cut text.
  std::string text = utils::redact_text(error.what(), {.limit = kMessageLimit});
  if (auto tag = invoker_tag().search(text); tag && tag->start() == 0) text.erase(0, tag->end());
  // When an instruction is found, the text is returned as is, without the trailing-whitespace trim
  // applied on the append path.
  if (!force && _has_recovery_action(text)) return text;
  // Trailing whitespace is dropped before the single blank, so "[openaiINVOKER]   refused  "
  // becomes "refused NEXT"; an empty message gives " NEXT".
  return std::string(vexo::pytext::rstrip(text)) + " " + std::string(next_step);
}

std::string _legacy_inference_error_guidance(const std::exception& error) {
  const std::string name = vexo_core::exception_type_name(error);
  for (const auto& [class_name, next_step] : kNextSteps) {
    if (class_name == name) return std::string(next_step);
  }
  return std::string(kDefaultGuidance);
}

std::optional<std::pair<std::string, std::string>> _provider_configuration_guidance(
    const std::exception& error) {
  return first_row(kRequestRows, error);
}

std::optional<std::pair<std::string, std::string>> _component_configuration_guidance(
    const std::exception& error) {
  return first_row(kSetupRows, error);
}

// The call to held only lets a non-std failure escape unchanged; its result is not needed because
// the message is the fixed template.
void raise_caption_timeout(const std::exception_ptr& error) {
  held(error);
  vexo_core::raise_from(
      MediaOperationTimeoutError({.task = std::string(kRequestComponent),
                                  .reason = "the LM request exceeded its time limit",
                                  .next_step = std::string(kTimeoutNextStep),
                                  .debug_info = exception_debug_info(error, request_context())}),
      error);
}

void raise_caption_configuration_error(const std::exception_ptr& error,
                                       const CaptionConfigurationErrorOptions& options) {
  const std::exception& e = held(error);
  vexo::Map info = exception_debug_info(error, request_context(options.stage));
  // Composed form: keeps the cleaned message and records component and parameter in the debug
  // info.
  if (options.preserve_original_message) {
    info.set("component", kRequestComponent);
    info.set("parameter", options.parameter);
    vexo_core::raise_from(MediaOperationConfigError::_from_message(
                              _append_next_step(e, options.next_step), std::move(info)),
                          error);
  }
  // Templated form: the message is built from component, parameter and next step, and the original
  // text is dropped.
  vexo_core::raise_from(MediaOperationConfigError({.component = std::string(kConfigComponent),
                                                   .parameter = options.parameter,
                                                   .next_step = options.next_step,
                                                   .debug_info = std::move(info)}),
                        error);
}

void raise_legacy_request_error(const std::exception_ptr& error) {
  const std::exception& e = held(error);
  // A core exception other than APITimeoutError whose direct cause is a host TimeoutError becomes
  // the templated time-out. So an auth error caused by a read time-out reports a time-out. Only
  // one level of cause is checked.
  if (!is<inference::APITimeoutError>(e)) {
    const auto* own = dynamic_cast<const vexo_core::Exception*>(&e);
    if (own && dynamic_cast<const vexo_core::TimeoutError*>(vexo_core::std_exception(own->cause()))) {
      raise_caption_timeout(error);
    }
  }
  // Shared by the time-out, credential and generic branches; the configuration and result branches
  // build their own context.
  vexo::Map info = exception_debug_info(error, request_context());
  // An API time-out keeps its own text, even when a host time-out caused it, followed by the
  // time-out step from kNextSteps.
  if (is<inference::APITimeoutError>(e)) {
    vexo_core::raise_from(MediaOperationTimeoutError::_from_message(
                              _append_next_step(e, _legacy_inference_error_guidance(e)),
                              std::move(info)),
                          error);
  }
  // Forcing the append makes the rebuild step appear even when the provider message already holds
  // an instruction.
  if (is<inference::ProviderAuthError>(e)) {
    info.set("component", kRequestComponent);
    info.set("parameter", "LM provider credentials");
    vexo_core::raise_from(ComponentConfigError::_from_message(
                              _append_next_step(e, kCredentialNextStep, /*force=*/true),
                              std::move(info)),
                          error);
  }
  // Request-configuration rows use the composed form at the option's default stage "configure",
  // not "provider_call".
  if (auto row = _provider_configuration_guidance(e)) {
    raise_caption_configuration_error(error, {.parameter = row->first,
                                              .next_step = row->second,
                                              .preserve_original_message = true});
  }
  if (is<inference::MissingOutputItemError>(e)) raise_caption_result_error(error);
  // Anything else is a generic failure with its class's guidance. For example, HTTP 500 "oops"
  // gets the provider-internal step, while a 429 reading "Please wait a minute." gains no step.
  vexo_core::raise_from(MediaOperationFailedError::_from_message(
                            _append_next_step(e, _legacy_inference_error_guidance(e)),
                            std::move(info)),
                        error);
}

void raise_legacy_preset_error(const std::exception_ptr& error) {
  const std::exception& e = held(error);
  // A setup row gives ComponentConfigError with that row's parameter. Otherwise the same class is
  // raised with the generic preset step and no parameter.
  if (auto row = _component_configuration_guidance(e)) {
    raise_caption_component_configuration_error(error, row->first, row->second);
  }
  vexo_core::raise_from(ComponentConfigError::_from_message(_append_next_step(e, kPresetNextStep),
                                                            exception_debug_info(error,
                                                                                 preset_context())),
                        error);
}

}  // namespace vexo_multimodal::modality_converter::caption_error_handling
