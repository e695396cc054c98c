// Media processing exception family.
//
// Failures while an operation processes input that was already accepted.
//
//   throw MediaOperationFailedError({.task = "frame extraction",
//                                    .reason = "the decoder produced no frames",
//                                    .next_step = "Check the video file and try again."});
//   throw MediaOperationConfigError::from_validation_error(
//       error, {.component = "Frame sampling", .subject = "process_config options",
//               .default_parameter = "process_config"});
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "platform/vexo_core/exceptions.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/exceptions/validation.h"

namespace vexo_multimodal::exceptions {

// An accepted input that an operation failed to process.
class MediaOperationFailedError : public MediaOperationError, public vexo_core::RuntimeError {
 public:
  struct Options {
    std::optional<std::string> task{};       // "frame extraction"
    std::optional<std::string> reason{};     // a safe summary of why it failed
    std::optional<std::string> next_step{};  // the recovery action
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"task", "media"},
      {"reason", "the cause is unknown"},
      {"next_step", "Check the media input and processing options, then try again."}};
  static constexpr ErrorClassInfo kClassInfo{
      "MediaOperationFailedError", "VEXO-MM-OPERATION-FAILED",
      "The {task} operation failed: {reason}. {next_step}", kOptionalMessageDefaults};

  MediaOperationFailedError() : MediaOperationFailedError(Options{}) {}
  explicit MediaOperationFailedError(const Options& options)
      : MediaOperationFailedError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaOperationFailedError, MediaOperationError)

 protected:
  MediaOperationFailedError(const ErrorClassInfo& info, const Options& options);
};

// A backend that reported success but returned missing or malformed data.
class MediaResultOperationError : public MediaOperationError, public vexo_core::ValueError {
 public:
  struct Options {
    std::optional<std::string> task{};
    std::optional<std::string> next_step{};
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"task", "media operation"},
      {"next_step", "Check the selected service or backend output, then try again."}};
  static constexpr ErrorClassInfo kClassInfo{
      "MediaResultOperationError", "VEXO-MM-OPERATION-INVALID-RESULT",
      "The {task} result is missing or has an unexpected format. {next_step}",
      kOptionalMessageDefaults};

  MediaResultOperationError() : MediaResultOperationError(Options{}) {}
  explicit MediaResultOperationError(const Options& options)
      : MediaResultOperationError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaResultOperationError, MediaOperationError)

 protected:
  MediaResultOperationError(const ErrorClassInfo& info, const Options& options);
};

// A missing or invalid option of one processing call. Its diagnostics carry
// "component" and "parameter" (replacing the caller's entries of those names).
class MediaOperationConfigError : public MediaOperationError, public vexo_core::ValueError {
 public:
  using Options = ConfigErrorOptions;
  static constexpr ErrorClassInfo kClassInfo{"MediaOperationConfigError",
                                             "VEXO-MM-OPERATION-INVALID-CONFIG",
                                             "{component} requires {parameter}. {next_step}"};

  explicit MediaOperationConfigError(const Options& options)
      : MediaOperationConfigError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaOperationConfigError, MediaOperationError)

  // An error of class `Self` (this class or a subclass constructible from
  // Options) describing the first issue of `error`; returned, not raised.
  template <class Self = MediaOperationConfigError>
  static Self from_validation_error(const vexo::records::ValidationError& error,
                                    FromValidationErrorOptions options) {
    static_assert(std::is_base_of_v<MediaOperationConfigError, Self>);
    return Self(detail::config_error_options(error, std::move(options)));
  }

 protected:
  MediaOperationConfigError(const ErrorClassInfo& info, const Options& options)
      : MediaOperationError(info, detail::config_message_values(options),
                             detail::config_debug_info(options)) {}
};

// An operation that started and then exceeded its time limit.
class MediaOperationTimeoutError : public MediaOperationError, public vexo_core::TimeoutError {
 public:
  struct Options {
    std::string task{};
    std::string reason{};  // what timed out
    std::string next_step{};
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr ErrorClassInfo kClassInfo{
      "MediaOperationTimeoutError", "VEXO-MM-OPERATION-TIMEOUT",
      "The {task} operation failed due to timeout: {reason}. {next_step}"};

  explicit MediaOperationTimeoutError(const Options& options)
      : MediaOperationTimeoutError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaOperationTimeoutError, MediaOperationError)

 protected:
  MediaOperationTimeoutError(const ErrorClassInfo& info, const Options& options);
};

}  // namespace vexo_multimodal::exceptions
