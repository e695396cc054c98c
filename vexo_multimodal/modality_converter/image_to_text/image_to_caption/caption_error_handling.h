// Turns failures of the language-model image captioner into library errors:
// invoker errors of a caption request or of a preset's construction, time-outs
// and missing prompt variables. Private to the image-caption package.
//
//   std::exception_ptr failure = ...;   // caught around the model request
//   caption_error_handling::raise_caption_timeout(failure);
//   // MediaOperationTimeoutError: "The image caption generation operation
//   // failed due to timeout: the LM request exceeded its time limit. Retry ..."
//
// An invoker error keeps its own message, redacted (2000 characters at most)
// and stripped of a leading "[...Invoker]" tag, followed by a next step unless
// the message already gives an instruction; those errors are "composed"
// (their public message is that text). The other errors render their class
// template. Every function raises, chained to the caught error, with
// diagnostics built from it and a fixed context; none returns.
//
// The invoker errors of this build belong to the core error family, so the
// captioner passes them on unchanged and reaches the two legacy functions
// only for invoker errors outside that family.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::caption_error_handling {

// An invoker error of the caption request: MediaOperationTimeoutError (a
// host time-out as cause, or APITimeoutError), ComponentConfigError
// (ProviderAuthError; the credential step is always appended),
// MediaOperationConfigError (invalid arguments, unknown model, unsupported
// operation, context overflow), MediaResultOperationError (missing output)
// or MediaOperationFailedError (any other).
[[noreturn]] void raise_legacy_request_error(const std::exception_ptr& error);

// An invoker error raised while a preset's invoker or prompt builder was
// built: ComponentConfigError.
[[noreturn]] void raise_legacy_preset_error(const std::exception_ptr& error);

// Any failure that stands for a time-out of the caption request: the
// templated MediaOperationTimeoutError.
[[noreturn]] void raise_caption_timeout(const std::exception_ptr& error);

struct CaptionConfigurationErrorOptions {
  std::string parameter{};  // the missing or invalid request setting
  std::string next_step{};  // the action that corrects it
  std::string stage = "configure";
  // True: the composed form (the error's cleaned message and the next step);
  // false: the templated "Image caption generation requires ..." message.
  bool preserve_original_message = false;
};

// MediaOperationConfigError for `error`.
[[noreturn]] void raise_caption_configuration_error(const std::exception_ptr& error,
                                                    const CaptionConfigurationErrorOptions& options);

// The diagnostic context of the preset outcomes: operation
// "modality_converter.from_preset", stage "configure", component "image
// caption preset", modality "image", source_kind "unknown".
vexo::Map preset_context();

// Internal steps, exposed for tests.

// The error's message, redacted and cut to 2000 characters, without a leading
// invoker tag, followed by one blank and `next_step` unless (without `force`)
// it already holds a recovery action.
std::string _append_next_step(const std::exception& error, std::string_view next_step,
                              bool force = false);
// Whether the message holds a sentence that gives an instruction.
bool _has_recovery_action(std::string_view message);
// The next step for the exact class of the invoker error.
std::string _legacy_inference_error_guidance(const std::exception& error);
// (parameter, next step) of the first request- or setup-configuration row the
// error is an instance of.
std::optional<std::pair<std::string, std::string>> _provider_configuration_guidance(
    const std::exception& error);
std::optional<std::pair<std::string, std::string>> _component_configuration_guidance(
    const std::exception& error);

}  // namespace vexo_multimodal::modality_converter::caption_error_handling
