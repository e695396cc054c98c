// What the native libraries under the library (libvips, exiv2, libav,
// GStreamer) say about the media they handle reaches the library's loggers
// instead of the process's standard error: their warnings and notes at DEBUG,
// their errors at WARNING, each as one line with its trailing line ends
// removed and redacted like every other line the library logs (a damaged
// file's message may quote a path, a URL or bytes of the file).
//
//   // inside a native library's log callback, on whatever thread it runs:
//   native_logs::forward(*module_logger(), /*is_error=*/level <= AV_LOG_ERROR, text);
//
// Each library's callback is installed once, where the library is started:
// image_codec::ensure_started (libvips), the EXIF reader (exiv2), the
// container probe (libav) and BaseGstreamerProcessor (GStreamer).
#pragma once

#include <string_view>

#include "platform/vexo_core/utils/logger.h"

namespace vexo_multimodal::utils::native_logs {

// Logs `text` on `logger` (WARNING when `is_error`, else DEBUG). Never
// throws: it runs inside the native library's callbacks. Empty lines are
// dropped; a disabled level costs no redaction.
void forward(vexo_core::Logger& logger, bool is_error, std::string_view text) noexcept;

}  // namespace vexo_multimodal::utils::native_logs
