// The public error package: every error class of the library under one path.
//
//   #include "vexo_multimodal/exceptions.h"
//   using namespace vexo_multimodal::exceptions;
//   try { ... } catch (const MediaError& e) { ... } catch (const MultimodalError& e) { ... }
//
// EXPORTS lists the 22 public names in their declared order; the diagnostics
// and validation helpers stay in their own headers.
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/exceptions/unexpected.h"

namespace vexo_multimodal::exceptions {

inline constexpr std::array<std::string_view, 22> EXPORTS = {
    "ComponentError",
    "MediaInputInvalidError",
    "MediaBackendUnavailableError",
    "ComponentConfigError",
    "ComponentModelError",
    "MediaError",
    "MediaOperationError",
    "MediaOperationFailedError",
    "MediaOperationConfigError",
    "MediaOperationTimeoutError",
    "MediaProfilingError",
    "MediaTrackMissingError",
    "MediaResultOperationError",
    "MediaSourceAccessDeniedError",
    "MediaSourceNotFoundError",
    "MediaSourceReadError",
    "MediaSourceReadTimeoutError",
    "MultimodalError",
    "MediaInputUnsupportedError",
    "ComponentUnexpectedError",
    "MediaUnexpectedError",
    "MediaUnexpectedOperationError",
};

}  // namespace vexo_multimodal::exceptions
