// The Mermaid preset: the language-model invoker (default model and retry
// settings) and the prompt builder holding the Mermaid prompts, which teach
// the model 28 node shapes, the connector notation and the node syntax, and
// ask for either the word Unsupported or one fenced Mermaid block.
//
//   namespace preset = vexo_multimodal::modality_converter::preset_image_to_mermaid;
//   auto [invoker, prompt_builder] = preset::get_preset_image_to_mermaid(
//       "default", vexo::Kwargs{{"credentials", api_key}});
//   // invoker of "google/gemini-2.5-flash", retried 3 times with a 300 s limit
//
// Both templates are written in the prompt builder's notation (a doubled brace
// is one literal brace) and use no prompt variable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::preset_image_to_mermaid {

extern const std::string_view DEFAULT_USER_PROMPT;
extern const std::string_view DEFAULT_SYSTEM_PROMPT;
inline constexpr std::string_view DEFAULT_MODEL_ID = "google/gemini-2.5-flash";
inline constexpr double DEFAULT_RETRY_TIMEOUT_SECONDS = 300;
inline constexpr int DEFAULT_MAX_RETRIES = 3;

// A prompt builder of the two default templates and the further keyword
// arguments; a "system_template" or "user_template" keyword is given twice
// and throws vexo_core::TypeError.
std::shared_ptr<vexo_inference::PromptBuilder> create_default_prompt_builder(
    const vexo::Kwargs& kwargs = {});

// The invoker and the prompt builder of the preset `preset_name` (absent or
// "default"; anything else throws vexo_core::ValueError "Invalid preset name:
// <name>" before anything else happens). Works on copies of the mappings:
// "model_id" defaults to DEFAULT_MODEL_ID, and config["retry_config"] to the
// default retry settings when missing or not set. A "config" that is not a
// mapping throws vexo_core::TypeError. Errors of build_lm_invoker and of the
// prompt builder pass unchanged.
std::pair<std::shared_ptr<vexo_inference::BaseLMInvoker>,
          std::shared_ptr<vexo_inference::PromptBuilder>>
get_preset_image_to_mermaid(const std::optional<std::string>& preset_name,
                            std::optional<vexo::Kwargs> lm_invoker_kwargs = std::nullopt,
                            std::optional<vexo::Kwargs> prompt_builder_kwargs = std::nullopt);

}  // namespace vexo_multimodal::modality_converter::preset_image_to_mermaid
