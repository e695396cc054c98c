// Safe fallback exceptions for unclassified multimodal failures.
//
// One per family. Their message names the lower-level error's class and a
// safe summary that the caller writes.
//
//   throw MediaUnexpectedOperationError({.error_type = "RuntimeError",
//                                        .detail = "decoder returned no frames",
//                                        .component = "frame extraction"});
#pragma once

#include <optional>
#include <string>

#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::exceptions {
namespace detail {

// Share the safe cause detail and recovery guidance across fallback families.
class UnexpectedErrorMessage {
 public:
  struct Options {
    std::string error_type{};  // the lower-level error's class name ("RuntimeError")
    std::string detail{};      // a safe summary of what failed, shown as given
    std::optional<std::string> component{};
    std::optional<std::string> next_step{};
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"component", "media"},
      {"next_step",
       "Check the media input and processing options. If the issue persists, contact the "
       "application owner."}};

 protected:
  // error_type and detail, then component and next_step only when present.
  static MessageValues message_values(const Options& options);
};

}  // namespace detail

// Declares a fallback error: `CLASS(Options)` over the unexpected-error message
// base and `FAMILY`, with the optional defaults `DEFAULTS`.
#define VEXO_MM_UNEXPECTED_ERROR(CLASS, FAMILY, CODE, TEMPLATE, DEFAULTS)              \
  class CLASS : public detail::UnexpectedErrorMessage, public FAMILY {                \
   public:                                                                             \
    using Options = detail::UnexpectedErrorMessage::Options;                           \
    static constexpr ErrorClassInfo kClassInfo{#CLASS, CODE, TEMPLATE, DEFAULTS};      \
    explicit CLASS(const Options& options)                                             \
        : FAMILY(kClassInfo, message_values(options), options.debug_info) {}           \
    VEXO_MM_CONCRETE_ERROR(CLASS, FAMILY)                                              \
   protected:                                                                          \
    CLASS(const ErrorClassInfo& info, const Options& options)                          \
        : FAMILY(info, message_values(options), options.debug_info) {}                 \
  }

// An unclassified failure of media input or its source ({component} unused).
VEXO_MM_UNEXPECTED_ERROR(MediaUnexpectedError, MediaError, "VEXO-MM-MEDIA-UNKNOWN",
                         "The media input failed with {error_type}: {detail}. {next_step}",
                         kOptionalMessageDefaults);
// An unclassified failure during a media operation.
VEXO_MM_UNEXPECTED_ERROR(MediaUnexpectedOperationError, MediaOperationError,
                         "VEXO-MM-OPERATION-UNKNOWN",
                         "The {component} operation failed with {error_type}: {detail}. "
                         "{next_step}",
                         kOptionalMessageDefaults);

namespace detail {
inline constexpr MessageDefault COMPONENT_UNEXPECTED_DEFAULTS[] = {
    {"component", "multimodal component"},
    {"next_step",
     "Check component configuration and installation, then contact the application owner if "
     "it persists."}};
}  // namespace detail

// An unclassified component set-up or availability failure.
VEXO_MM_UNEXPECTED_ERROR(ComponentUnexpectedError, ComponentError, "VEXO-MM-COMPONENT-UNKNOWN",
                         "The {component} failed with {error_type}: {detail}. {next_step}",
                         detail::COMPONENT_UNEXPECTED_DEFAULTS);

#undef VEXO_MM_UNEXPECTED_ERROR

}  // namespace vexo_multimodal::exceptions
