// Result of a captioning operation: the caption options used (every field of
// Caption, with its validators) together with the captions produced.
//
//   auto r = vexo_multimodal::schema::CaptionResult::model_validate(
//       {{"captions", vexo::List{"a cat", "a sleeping cat"}}});
//   auto with_options = r.model_copy(request.model_dump({.exclude = {"multimodal_context"}}));
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/records/records.h"
#include "vexo_multimodal/schema/caption.h"

namespace vexo_multimodal::schema {

// A single caption, a list of captions, or a structured caption mapping.
using Captions = std::variant<std::string, std::vector<std::string>, vexo::Map>;

struct CaptionResult : vexo::records::Record<CaptionResult, Caption> {
  // The caption result; required.
  Captions captions;

  static const vexo::records::Schema<CaptionResult>& schema();
};

}  // namespace vexo_multimodal::schema
