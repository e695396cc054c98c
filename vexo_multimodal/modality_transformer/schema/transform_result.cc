/*
 * Builds TransformResult's schema once, on first use. result, tag, route, captions and text_repr
 * are required, so leaving one out fails validation; the tests expect missing@route. metadata
 * alone may be omitted, and it then stays empty.
 */
#include "vexo_multimodal/modality_transformer/schema/transform_result.h"

namespace vexo_multimodal::modality_transformer {

const vexo::records::Schema<TransformResult>& TransformResult::schema() {
  static const auto s = vexo::records::Schema<TransformResult>("TransformResult")
                            .field("result", &TransformResult::result, {.required = true})
                            .field("tag", &TransformResult::tag, {.required = true})
                            .field("route", &TransformResult::route, {.required = true})
                            .field("captions", &TransformResult::captions, {.required = true})
                            .field("text_repr", &TransformResult::text_repr, {.required = true})
                            .field("metadata", &TransformResult::metadata);
  return s;
}

}  // namespace vexo_multimodal::modality_transformer
