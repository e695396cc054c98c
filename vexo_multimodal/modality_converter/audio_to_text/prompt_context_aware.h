// The interface of transcribers that take a per-input prompt context: the
// hybrid video flow finds it on a transcriber by dynamic_cast and gives each
// video its context before transcribing it.
//
//   if (auto* aware = dynamic_cast<PromptContextAware*>(&transcriber))
//     aware->set_prompt_context(vexo::Map{{"topic", "cars"}});
#pragma once

#include <memory>

#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/value.h"

namespace vexo_multimodal::modality_converter {

class PromptContextAware {
 public:
  virtual ~PromptContextAware() = default;
  // Renders the prompt with `prompt_context` (a mapping, or null for none)
  // and keeps the result for every later request.
  virtual void set_prompt_context(const vexo::Value& prompt_context = {}) = 0;
  // Replaces the prompt; a context already set stays in force.
  virtual void set_prompt(std::shared_ptr<const vexo_inference::PromptBuilder> prompt) = 0;
};

}  // namespace vexo_multimodal::modality_converter
