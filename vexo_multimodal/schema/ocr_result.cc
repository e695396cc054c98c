/*
 * Builds on first call the OcrResult schema. Only text is required, so an absent lines, confidence
 * or page_count keeps its member default: empty, null or 1.
 */
#include "vexo_multimodal/schema/ocr_result.h"

namespace vexo_multimodal::schema {

const vexo::records::Schema<OcrResult>& OcrResult::schema() {
  static const auto s = vexo::records::Schema<OcrResult>("OcrResult")
                            .field("text", &OcrResult::text, {.required = true})
                            .field("lines", &OcrResult::lines)
                            .field("confidence", &OcrResult::confidence)
                            .field("page_count", &OcrResult::page_count);
  return s;
}

}  // namespace vexo_multimodal::schema
