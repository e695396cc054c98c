// Base class for all transformation operation results (image-to-caption,
// image-to-Mermaid, ...): the converter's output, the route that produced it,
// and its captions and text representation.
//
//   auto r = vexo_multimodal::modality_transformer::TransformResult::model_validate(
//       {{"result", text.result}, {"tag", text.tag}, {"route", ""},
//        {"captions", captions}, {"text_repr", text_repr}});
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/records/records.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_transformer {

struct TransformResult : vexo::records::Record<TransformResult> {
  // The transformed result, text or bytes.
  std::variant<std::string, vexo::Bytes> result;
  // Tag of the conversion result, as the converter's text result carries it.
  std::string tag;
  // Route selected by the router; empty where no router took part.
  std::string route;
  // Captions generated during the conversion.
  std::variant<std::string, std::vector<std::string>> captions;
  // Text representation of the result.
  std::variant<std::string, std::vector<std::string>, vexo::Map> text_repr;
  // Additional metadata of the transformation.
  schema::ResultMetadata metadata;

  static const vexo::records::Schema<TransformResult>& schema();
};

}  // namespace vexo_multimodal::modality_transformer
