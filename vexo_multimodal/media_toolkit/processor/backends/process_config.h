// The base of per-call processor settings: an immutable validated record
// without fields. Each processor derives its own per-call record from it and
// chooses its extra-key policy; the base drops keys it does not declare.
//
//   struct ClipProcessConfig
//       : vexo::records::Record<ClipProcessConfig, ProcessorProcessConfig> {
//     std::vector<double> windows;
//     static const vexo::records::Schema<ClipProcessConfig>& schema() {
//       static const auto s = vexo::records::Schema<ClipProcessConfig>("ClipProcessConfig")
//           .inherit(ProcessorProcessConfig::schema())      // frozen
//           .field("windows", &ClipProcessConfig::windows)
//           .extra(vexo::records::Extra::kForbid);
//       return s;
//     }
//   };
//
// Assigning a field of a built record (`set`) raises ValidationError
// ("frozen_instance") and the record keeps its value. A `process_config`
// travels to `process` as a vexo::Value: a record handle
// (vexo::records::to_value), a mapping or null; type tests are
// vexo::records::record_cast<T> on the handle.
#pragma once

#include "support/records/records.h"

namespace vexo_multimodal::media_toolkit {

struct ProcessorProcessConfig : vexo::records::Record<ProcessorProcessConfig> {
  static const vexo::records::Schema<ProcessorProcessConfig>& schema();
};

}  // namespace vexo_multimodal::media_toolkit
