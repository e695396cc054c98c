/*
 * Builds the single source_path value through optional_text, so an absent or blank label takes the
 * class default.
 */
#include "vexo_multimodal/exceptions/source.h"

namespace vexo_multimodal::exceptions::detail {

MessageValues SourcePathMessage::message_values(const Options& options) {
  return {{"source_path", optional_text(options.source_path)}};
}

}  // namespace vexo_multimodal::exceptions::detail
