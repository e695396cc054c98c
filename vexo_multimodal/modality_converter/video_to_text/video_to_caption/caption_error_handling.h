// Turns failures of the language-model video captioner that lie outside the
// library's error family into library errors. Foreign message text never
// reaches the new error: only the class name of the caught error survives, in
// the `error_type` diagnostic and in the reason of the failure mappings.
//
//   catch (...) {
//     auto failure = std::current_exception();
//     std::rethrow_exception(video_caption_error_handling::request_error(failure));
//   }
//
// Each mapping returns the new error, already chained to the caught one (its
// cause()), as an exception_ptr; the caller rethrows it. Components that call
// another language-model converter word their invoker errors with their own
// InvokerErrorScope through invoker_request_error.
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::video_caption_error_handling {

inline constexpr std::string_view CHECK_FORMAT =
    "Check the model response format or choose another model.";
inline constexpr std::string_view RETRY = "Retry or choose another model.";

// The wording of invoker errors for one operation.
struct InvokerErrorScope {
  std::string task;       // "video caption": named in operation and result errors
  std::string component;  // "Video captioning": named in configuration errors
  std::string media;      // "video": the input the model must accept
  std::string inputs;     // what to reduce when the model input limit is exceeded

  bool operator==(const InvokerErrorScope&) const = default;
};

// task "video caption", component "Video captioning", media "video", inputs
// "the prompt, the video, or the multimodal context".
const InvokerErrorScope& VIDEO_CAPTION_SCOPE();

// Diagnostic context of the model request: operation
// "modality_converter.convert", stage "provider_call", component "video
// caption generation", modality "video", source_kind "attachment".
const vexo::Map& REQUEST_DEBUG_CONTEXT();
// Diagnostic context of preset building: operation
// "modality_converter.from_preset", stage "configure", component "video
// caption preset", modality "video", source_kind "unknown".
const vexo::Map& PRESET_DEBUG_CONTEXT();

// A failure of the model request outside the core error family:
// MediaOperationTimeoutError (a host time-out), MediaResultOperationError (a
// validation error of the answer), MediaOperationFailedError (anything else),
// or the invoker mapping for invoker errors.
std::exception_ptr request_error(const std::exception_ptr& error);

// A value, type or invoker error raised while a preset was built:
// ComponentConfigError naming the setting to correct.
std::exception_ptr preset_error(const std::exception_ptr& error);

// An invoker error, worded after `scope`; `debug_info` becomes the new
// error's diagnostic context as given (no `error_type` is added).
std::exception_ptr invoker_request_error(const std::exception_ptr& error,
                                         const InvokerErrorScope& scope,
                                         const vexo::Map& debug_info);

// Internal steps, exposed for tests.

// (setting, recovery action) of the first configuration row whose class name
// the error bears, filled from `scope`; nothing when no row matches.
std::optional<std::pair<std::string, std::string>> _invoker_config_guidance(
    const std::exception& error, const InvokerErrorScope& scope);
// The error's own type_name() plus the names of the invoker and standard
// error classes it derives from.
std::set<std::string> _class_names(const std::exception& error);

}  // namespace vexo_multimodal::modality_converter::video_caption_error_handling
