/*
 * Builds the schema of the field-less per-call base record once and freezes it, so derived records
 * inherit it.
 */
#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"

namespace vexo_multimodal::media_toolkit {

const vexo::records::Schema<ProcessorProcessConfig>& ProcessorProcessConfig::schema() {
  static const auto s =
      vexo::records::Schema<ProcessorProcessConfig>("ProcessorProcessConfig").frozen();
  return s;
}

}  // namespace vexo_multimodal::media_toolkit
