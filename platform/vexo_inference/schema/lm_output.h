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
  // The model's answer text. The invokers always set it (a reply without
  // text raises MissingOutputItemError); it is absent only in outputs that
  // other code builds.
  std::optional<std::string> text{};
  // The answer parsed by an output parser (null when none ran or it failed).
  vexo::Value structured_output{};
  // "finish_reason": the provider's finish reason as text.
  vexo::Map finish_details{};
  // "input_tokens", "output_tokens" when the provider reports them.
  vexo::Map token_usage{};
};

}  // namespace vexo_inference
