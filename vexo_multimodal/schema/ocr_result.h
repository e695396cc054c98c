// Structured result of an OCR operation, the metadata of an "ocr" TextResult.
//
//   auto ocr = vexo_multimodal::schema::OcrResult::model_validate({{"text", "INVOICE 42"}});
//   ocr.page_count;   // 1
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/records/records.h"

namespace vexo_multimodal::schema {

struct OcrResult : vexo::records::Record<OcrResult> {
  // The full concatenated text extracted from the document.
  std::string text;
  // Engine-native line units, where the engine has them.
  std::vector<std::string> lines;
  // Overall confidence from 0.0 to 1.0 (not enforced); null when unknown.
  std::optional<double> confidence;
  // Number of pages processed.
  std::int64_t page_count = 1;

  static const vexo::records::Schema<OcrResult>& schema();
};

}  // namespace vexo_multimodal::schema
