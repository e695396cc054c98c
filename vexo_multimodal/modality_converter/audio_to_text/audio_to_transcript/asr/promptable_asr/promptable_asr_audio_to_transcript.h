// The base of the speech engines that accept a prompt. A prompt is a text
// template ('Transcribe {topic}.', deprecated) or a PromptBuilder; the base
// flattens either into the pair (system text, user text) an engine puts into
// its request, checks templates, names variables without a value, and keeps
// per instance the pair rendered from the caller's prompt context.
//
//   engine.prompt = std::string("Transcribe {topic}.");
//   engine.set_prompt_context(vexo::Map{{"topic", "cars"}});
//   auto [system, user] = engine._prompt_components_for_request();   // "", "Transcribe cars."
//   engine.clear_prompt_context();
//
// Errors name only the engine's class, a parameter and variable names, never
// prompt text or context values:
//   ComponentConfigError "ASRBasedQwenAudioToText needs a valid prompt_context.
//     Include a value for the prompt variable topic."
//   MediaOperationConfigError "ASRBasedQwenAudioToText requires a value for the
//     prompt variable topic. Set it with set_prompt_context."
// The cached pair is per-instance state without a lock: one caller sets the
// context, converts, then clears it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prompt_context_aware.h"

namespace vexo_multimodal::modality_converter {

// Gives the notice "Passing prompt as str is deprecated. Use PromptBuilder
// instead." (deprecated in 0.3.36, removal in 0.4.0) on each call.
void _warn_deprecated_string_prompt();

class PromptableASRBasedAudioToTranscript : public ASRBasedAudioToTranscript,
                                            public PromptContextAware {
 public:
  // No prompt, a text template, or a builder.
  using Prompt = std::variant<std::monostate, std::string,
                              std::shared_ptr<const vexo_inference::PromptBuilder>>;
  // (system text, user text)
  using PromptComponents = std::pair<std::string, std::string>;

  // Binds a keyword value onto a prompt (null, a text, or a PromptBuilder
  // handle); anything else is the parameter table's TypeError for
  // "<class_name>.__init__".
  static Prompt prompt_from_value(const vexo::Value& value, std::string_view class_name);

  // The engine's prompt; the empty text counts as none. Assigning it leaves a
  // cached pair alone.
  Prompt prompt;

  // Validates the context (a mapping or null), the template and its
  // variables, then renders and caches the pair. A failure keeps the earlier
  // pair.
  void set_prompt_context(const vexo::Value& prompt_context = {}) override;
  void set_prompt(std::shared_ptr<const vexo_inference::PromptBuilder> builder) override;
  // Drops the cached pair.
  void clear_prompt_context() { _resolved_prompt_components.reset(); }

  // The pair for one request: the cached one, or a rendering without context
  // (not cached) after the checks.
  PromptComponents _prompt_components_for_request() const;
  // Throws ComponentConfigError for a malformed text template or a field
  // whose root name is not an identifier.
  void _check_prompt_template() const;
  // Variables with neither a default nor a value in `prompt_context`, sorted.
  std::vector<std::string> _missing_prompt_variables(const vexo::Map& prompt_context) const;
  PromptComponents _resolve_prompt_components(const vexo::Map& prompt_context = {}) const;

  const std::optional<PromptComponents>& resolved_prompt_components() const {
    return _resolved_prompt_components;
  }

 protected:
  explicit PromptableASRBasedAudioToTranscript(std::string_view class_name)
      : ASRBasedAudioToTranscript(class_name) {}

  std::optional<PromptComponents> _resolved_prompt_components;
};

}  // namespace vexo_multimodal::modality_converter
