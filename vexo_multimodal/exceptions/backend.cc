/*
 * Builds a MediaBackendUnavailableError by passing ComponentError its class info, debug info and
 * two detail entries, "backend" and "next_step", each taken from an optional option.
 */
#include "vexo_multimodal/exceptions/backend.h"

namespace vexo_multimodal::exceptions {

MediaBackendUnavailableError::MediaBackendUnavailableError(const ErrorClassInfo& info,
                                                           const Options& options)
    : ComponentError(info,
                     {{"backend", detail::optional_text(options.backend)},
                      {"next_step", detail::optional_text(options.next_step)}},
                     options.debug_info) {}

}  // namespace vexo_multimodal::exceptions
