/*
 * Implements the deprecated VideoCaptionResult record. Each construction gives the old path's
 * notice and then a type notice, and its schema takes VideoCaptionMetadata's fields under the name
 * VideoCaptionResult.
 */
#include "vexo_multimodal/schema/video_caption_result.h"

namespace vexo_multimodal::schema::detail {

VideoCaptionResultRecord::VideoCaptionResultRecord() {
  static const auto notice = deprecated_hook(
      "VideoCaptionResult", "Use vexo_core.schema.multimodal.VideoCaptionMetadata instead.");
  // The path notice runs before the type notice, which is the order the tests expect.
  warn_deprecated_import("vexo_multimodal.schema.video_caption_result");
  notice();
}

const vexo::records::Schema<VideoCaptionResultRecord>& VideoCaptionResultRecord::schema() {
  static const auto s = vexo::records::Schema<VideoCaptionResultRecord>("VideoCaptionResult")
                            .inherit(vexo_core::VideoCaptionMetadata::schema());
  return s;
}

}  // namespace vexo_multimodal::schema::detail
