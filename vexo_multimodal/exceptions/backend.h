// The selected backend cannot run: an executable or optional library it needs
// is unavailable.
//
//   throw MediaBackendUnavailableError({.backend = "FFmpeg"});
//   // "The selected FFmpeg backend is unavailable. Check that it is installed, or
//   //  select another backend."
#pragma once

#include <optional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/exceptions/base.h"

namespace vexo_multimodal::exceptions {

class MediaBackendUnavailableError : public ComponentError, public vexo_core::RuntimeError {
 public:
  struct Options {
    std::optional<std::string> backend{};  // blank: "media"
    std::optional<std::string> next_step{};
    std::optional<vexo::Map> debug_info{};  // passed on as given
  };
  static constexpr MessageDefault kOptionalMessageDefaults[] = {
      {"backend", "media"},
      {"next_step", "Check that it is installed, or select another backend."}};
  static constexpr ErrorClassInfo kClassInfo{
      "MediaBackendUnavailableError", "VEXO-MM-BACKEND-UNAVAILABLE",
      "The selected {backend} backend is unavailable. {next_step}", kOptionalMessageDefaults};

  MediaBackendUnavailableError() : MediaBackendUnavailableError(Options{}) {}
  explicit MediaBackendUnavailableError(const Options& options)
      : MediaBackendUnavailableError(kClassInfo, options) {}
  VEXO_MM_CONCRETE_ERROR(MediaBackendUnavailableError, ComponentError)

 protected:
  MediaBackendUnavailableError(const ErrorClassInfo& info, const Options& options);
};

}  // namespace vexo_multimodal::exceptions
