/*
 * Turns ComponentModelError's options and a failure table into message values, and its constructor
 * adds fixed diagnostics. Both checks run before the ComponentError base is built, so a bad model
 * or failure kind throws a plain ValueError instead of producing the error.
 */
#include "vexo_multimodal/exceptions/configuration.h"

#include <algorithm>

#include "vexo_multimodal/exceptions/diagnostics.h"

namespace vexo_multimodal::exceptions {
namespace {

MessageValues model_message_values(std::span<const ModelFailure> failures,
                                   const ComponentModelError::Options& options) {
  static constexpr detail::AsciiClass kModelIdentifier("A-Za-z0-9_.-");
  // The tests show that "..." passes, while "", "my model", "models/small" and 65 characters are
  // refused.
  if (!detail::matches_word(options.model, kModelIdentifier, kModelIdentifier, 64)) {
    throw vexo_core::ValueError("model must be a safe identifier of at most 64 characters.");
  }
  // The lookup is exact and case-sensitive, so "Download" matches no row.
  const auto row = std::find_if(failures.begin(), failures.end(),
                                [&](const ModelFailure& f) { return f.kind == options.failure; });
  if (row == failures.end()) {
    throw vexo_core::ValueError("failure must identify a supported model preparation failure.");
  }
  return {{"model", options.model}, {"problem", row->problem}, {"next_step", row->next_step}};
}

}  // namespace

// with_entries sets component and stage over the caller's diagnostics, so a caller's "decode"
// stage becomes "configure".
ComponentModelError::ComponentModelError(const ErrorClassInfo& info,
                                         std::span<const ModelFailure> failures,
                                         const Options& options)
    : ComponentError(info, model_message_values(failures, options),
                     detail::with_entries(options.debug_info,
                                          {{"component", "model weights"}, {"stage", "configure"}})) {}

}  // namespace vexo_multimodal::exceptions
