#include "platform/vexo_inference/utils/json_answer.h"

#include <stdexcept>

#include "support/pytext/pytext.h"
#include "support/value/value_json.h"

namespace vexo_inference {

vexo::Value parse_json_answer(std::string_view text) {
  std::string_view body = vexo::pytext::strip(text);
  if (body.starts_with("```")) {
    const auto line_end = body.find('\n');
    body = line_end == std::string_view::npos ? std::string_view{} : body.substr(line_end + 1);
    if (const auto fence = body.rfind("```"); fence != std::string_view::npos)
      body = body.substr(0, fence);
  }
  try {
    return vexo::parse_json(body);
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

}  // namespace vexo_inference
