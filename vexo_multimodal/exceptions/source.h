// Media source resolution exception family.
//
// A source that was not found, was not accessible, timed out or failed to
// read. Each is also the matching operating-system error kind.
//
//   throw MediaSourceNotFoundError({.source_path = describe_source(uri)});
//   // "We could not find <label>. Check that it exists and is available to this application."
//
// The label must already be safe to show; lower-level error text belongs in
// debug_info, never in the message.
#pragma once

#include <optional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::exceptions {
namespace detail {

// Initialize source errors with an optional user-safe source label.
class SourcePathMessage {
 public:
  struct Options {
    std::optional<std::string> source_path{};  // blank: "the media source"
    std::optional<vexo::Map> debug_info{};
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"source_path", "the media source"}};

 protected:
  // The single value source_path.
  static MessageValues message_values(const Options& options);
};

}  // namespace detail

// Declares a source error: `CLASS(Options)` over the source-path message base,
// MediaError and the standard kind `KIND`.
#define VEXO_MM_SOURCE_ERROR(CLASS, KIND, CODE, TEMPLATE)                                 \
  class CLASS : public detail::SourcePathMessage, public MediaError, public vexo_core::KIND { \
   public:                                                                                  \
    using Options = detail::SourcePathMessage::Options;                                     \
    static constexpr ErrorClassInfo kClassInfo{#CLASS, CODE, TEMPLATE,                      \
                                               kOptionalMessageDefaults};                   \
    explicit CLASS(const Options& options = {})                                             \
        : MediaError(kClassInfo, message_values(options), options.debug_info) {}            \
    VEXO_MM_CONCRETE_ERROR(CLASS, MediaError)                                               \
   protected:                                                                               \
    CLASS(const ErrorClassInfo& info, const Options& options)                               \
        : MediaError(info, message_values(options), options.debug_info) {}                  \
  }

// A local file or remote source that does not exist.
VEXO_MM_SOURCE_ERROR(MediaSourceNotFoundError, FileNotFoundError, "VEXO-MM-SOURCE-NOT-FOUND",
                     "We could not find {source_path}. Check that it exists and is available "
                     "to this application.");
// File permissions or source credentials that prevent a read.
VEXO_MM_SOURCE_ERROR(MediaSourceAccessDeniedError, PermissionError,
                     "VEXO-MM-SOURCE-ACCESS-DENIED",
                     "We could not access {source_path}. Check the application's permissions.");
// A source read that exceeded its time limit.
VEXO_MM_SOURCE_ERROR(MediaSourceReadTimeoutError, TimeoutError, "VEXO-MM-SOURCE-READ-TIMEOUT",
                     "Reading {source_path} timed out. Retry later if repeating the read is "
                     "safe.");
// Any other read failure of an existing, accessible source.
VEXO_MM_SOURCE_ERROR(MediaSourceReadError, OSError, "VEXO-MM-SOURCE-READ-FAILED",
                     "We could not read {source_path}. Check the source address, credentials, "
                     "and connection, then try again.");

#undef VEXO_MM_SOURCE_ERROR

}  // namespace vexo_multimodal::exceptions
