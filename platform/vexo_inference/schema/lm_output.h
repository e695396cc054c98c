// The answer of a language model.
//
//   vexo_inference::LMOutput out = co_await invoker->invoke(messages);
//   if (out.text) use(*out.text);
//   out.finish_details.get("finish_reason", nullptr);  // e.g. "stop"
#pragma once

#include <optional>
#include <string>

#include "support/value/value.h"

namespace vexo_inference {

struct LMOutput {
  // The model's answer text. The invokers set it for every answer; it is
  // absent when the provider's safety filters blocked the reply (then
  // finish_details["finish_reason"] names the reason, "SAFETY" say) and in
  // outputs that other code builds.
  std::optional<std::string> text{};
  // The answer parsed as JSON when the invoker has a response schema or the
  // request processor a JSON output parser (null when none ran or it failed).
  vexo::Value structured_output{};
  // "finish_reason": the provider's finish reason as text.
  vexo::Map finish_details{};
  // "input_tokens", "output_tokens" when the provider reports them.
  vexo::Map token_usage{};
};

}  // namespace vexo_inference
