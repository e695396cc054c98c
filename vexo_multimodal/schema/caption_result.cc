/*
 * Builds CaptionResult's schema once: it inherits every Caption field and validator, then adds
 * captions as the single required field.
 */
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::schema {

const vexo::records::Schema<CaptionResult>& CaptionResult::schema() {
  static const auto s = vexo::records::Schema<CaptionResult>("CaptionResult")
                            .inherit(Caption::schema())
                            .field("captions", &CaptionResult::captions, {.required = true});
  return s;
}

}  // namespace vexo_multimodal::schema
