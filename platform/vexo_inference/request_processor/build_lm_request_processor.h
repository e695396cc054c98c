// Builds an LMRequestProcessor from a request-processor configuration.
//
//   auto lmrp = vexo_inference::build_lm_request_processor({
//       {"model_id", "openai/gpt-4o-mini"},
//       {"system_template", "Answer in {language}."},
//       {"user_template", "Describe {filename}."},
//       {"config", vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value({.timeout = 60})}}}});
//
// Keywords: "model_id", "credentials" and "config" as build_lm_invoker takes
// them; "system_template", "user_template" (at least one is required) and
// "key_defaults" as PromptBuilder takes them; "output_parser_type" ("none",
// the default, or "json", which parses the answer into structured_output).
// Unknown or wrongly typed keywords raise vexo_core::TypeError, a missing
// template or an unknown parser vexo_core::ValueError; the invoker's build
// errors pass unchanged.
#pragma once

#include <memory>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "support/value/value.h"

namespace vexo_inference {

std::shared_ptr<LMRequestProcessor> build_lm_request_processor(const vexo::Kwargs& kwargs);

}  // namespace vexo_inference
