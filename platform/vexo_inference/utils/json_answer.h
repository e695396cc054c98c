// The JSON value of a model's answer text: surrounding white space and one
// ``` fence (with or without a language tag) are removed, then the rest must
// be strict JSON.
//
//   vexo_inference::parse_json_answer("```json\n{\"a\": 1}\n```");  // {"a": 1}
//   vexo_inference::parse_json_answer("not json");                   // null
#pragma once

#include <string_view>

#include "support/value/value.h"

namespace vexo_inference {

// Null when the answer holds no JSON.
vexo::Value parse_json_answer(std::string_view text);

}  // namespace vexo_inference
