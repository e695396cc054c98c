/*
 * Trims trailing line ends and spaces, picks the level, and hands the text to redact_text with a
 * 2000-character cap, swallowing every exception.
 */
#include "vexo_multimodal/utils/native_logs.h"

#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::utils::native_logs {

void forward(vexo_core::Logger& logger, bool is_error, std::string_view text) noexcept {
  try {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.remove_suffix(1);
    }
    if (text.empty()) return;
    const int level = is_error ? vexo_core::WARNING : vexo_core::DEBUG;
    if (!logger.isEnabledFor(level)) return;
    // A longer message is cut to 2000 characters by redact_text and marked as truncated.
    logger.log(level, vexo::Value(redact_text(text, {.limit = 2000})));
  } catch (...) {
  }
}

}  // namespace vexo_multimodal::utils::native_logs
