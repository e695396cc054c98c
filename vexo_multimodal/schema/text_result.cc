#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::schema {

const vexo::records::Schema<TextResult>& TextResult::schema() {
  static const auto s = vexo::records::Schema<TextResult>("TextResult")
                            .field("result", &TextResult::result, {.required = true})
                            .field("tag", &TextResult::tag, {.required = true})
                            .field("metadata", &TextResult::metadata);
  return s;
}

}  // namespace vexo_multimodal::schema
