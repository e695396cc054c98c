/*
 * Defines the protected constructors of the processing errors. Each turns its Options into named
 * message values that the MediaOperationError base fills into the class template, and passes
 * debug_info through unchanged. The failed and result errors wrap each optional field with
 * detail::optional_text, so a missing or blank field takes the class default.
 */
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::exceptions {

MediaOperationFailedError::MediaOperationFailedError(const ErrorClassInfo& info,
                                                     const Options& options)
    : MediaOperationError(info,
                          {{"task", detail::optional_text(options.task)},
                           {"reason", detail::optional_text(options.reason)},
                           {"next_step", detail::optional_text(options.next_step)}},
                          options.debug_info) {}

// No reason entry is passed, because this class's template has no {reason} placeholder.
MediaResultOperationError::MediaResultOperationError(const ErrorClassInfo& info,
                                                     const Options& options)
    : MediaOperationError(info,
                          {{"task", detail::optional_text(options.task)},
                           {"next_step", detail::optional_text(options.next_step)}},
                          options.debug_info) {}

// Timeout fields are plain strings, and the class has no defaults. The tests expect an empty
// next_step to throw a ValueError that names next_step.
MediaOperationTimeoutError::MediaOperationTimeoutError(const ErrorClassInfo& info,
                                                       const Options& options)
    : MediaOperationError(info,
                          {{"task", options.task},
                           {"reason", options.reason},
                           {"next_step", options.next_step}},
                          options.debug_info) {}

}  // namespace vexo_multimodal::exceptions
