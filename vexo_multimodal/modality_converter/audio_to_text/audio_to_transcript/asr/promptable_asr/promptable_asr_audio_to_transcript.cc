/*
 * Validates, checks and renders an engine's prompt into the (system text, user text) pair a
 * request carries. Text templates are parsed with the Python-style formatter parser, and
 * PromptBuilder handles are asked for their keys and defaults. set_prompt_context checks in this
 * order: the context's kind, the template's syntax, then any missing variables. It renders and
 * stores the pair only after all three pass. _prompt_components_for_request returns that stored
 * pair, or else repeats the template and variable checks with an empty context and renders without
 * caching.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"

#include <algorithm>

#include "platform/vexo_core/utils/imports.h"
#include "support/pytext/pytext.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"

namespace vexo_multimodal::modality_converter {
namespace {

// Next-step text for the error raised when set_prompt_context gets something other than a mapping
// or null.
constexpr std::string_view PROMPT_CONTEXT_NEXT_STEP =
    "Pass a dict that maps prompt variable names to values.";
// Next-step text for a text template whose field cannot be parsed or whose root name is not an
// identifier.
constexpr std::string_view PROMPT_TEMPLATE_NEXT_STEP =
    "Write literal braces in the prompt as {{ and }}, or pass a PromptBuilder.";

// A field name up to its first "." or "[".
std::string root_name(const std::string& field_name) {
  // Cuts at the first "." or "[": "user.name" gives "user", "x[0]" gives "x", and a name with
  // neither comes back whole because find_first_of returns npos.
  return field_name.substr(0, field_name.find_first_of(".["));
}

// The field names of a template, in order; one empty name for a malformed one.
std::vector<std::string> field_names(std::string_view text) {
  // Only pieces that carry a field name are collected, so literal text between fields adds
  // nothing.
  std::vector<std::string> names;
  try {
    for (const auto& piece : vexo::pytext::formatter_parser(text))
      if (piece.field_name) names.push_back(*piece.field_name);
  } catch (const vexo::pytext::FormatError&) {
    // The single empty name fails the caller's identifier check, so a malformed template reports
    // the same error as a bad field.
    return {""};
  }
  return names;
}

// Puts the separator only between parts: {"a","b"} with ", " gives "a, b", and an empty list gives
// "".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Checks null first, then a string, then a PromptBuilder object, so each accepted kind maps to one
// variant alternative.
PromptableASRBasedAudioToTranscript::Prompt PromptableASRBasedAudioToTranscript::prompt_from_value(
    const vexo::Value& value, std::string_view class_name) {
  if (value.is_null()) return std::monostate{};
  if (value.is_string()) return value.as_string();
  if (auto builder = value.object_as<vexo_inference::PromptBuilder>()) return builder;
  // Any other kind goes to the keyword table's wrong-kind error, named as the class's "__init__"
  // and the "prompt" parameter.
  vexo::kwargs_detail::throw_wrong_kind(std::string(class_name) + ".__init__", "prompt", "str or PromptBuilder", value);
}

void _warn_deprecated_string_prompt() {
  // The function-local static builds the deprecation callable once, on the first call.
  static const auto notice =
      vexo_core::deprecated({.deprecated_in = "0.3.36",
                             .removed_in = "0.4.0",
                             .current_version = "0.3.36",
                             .details = "Passing prompt as str is deprecated. Use PromptBuilder "
                                        "instead."})("_warn_deprecated_string_prompt");
  notice();
}

void PromptableASRBasedAudioToTranscript::set_prompt(
    std::shared_ptr<const vexo_inference::PromptBuilder> builder) {
  // A null handle clears the prompt to "none" rather than storing an empty builder.
  if (builder)
    prompt = std::move(builder);
  else
    prompt = std::monostate{};
}

// Only a non-empty text template is checked here; builders and the empty text pass untouched.
void PromptableASRBasedAudioToTranscript::_check_prompt_template() const {
  const auto* text = std::get_if<std::string>(&prompt);
  if (!text || text->empty()) return;
  // Each field's root must be an identifier: "{user.name}" passes through "user", while "{0}" or a
  // malformed template's empty name throws.
  for (const std::string& name : field_names(*text))
    if (!vexo::pytext::isidentifier(root_name(name)))
      throw exceptions::ComponentConfigError({.component = class_name(),
                                              .parameter = "prompt",
                                              .next_step = std::string(PROMPT_TEMPLATE_NEXT_STEP),
                                              .debug_info = asr_errors::debug_info("configure")});
}

// For a builder the required names are its keys without defaults; for a text template they are the
// root names of its fields.
std::vector<std::string> PromptableASRBasedAudioToTranscript::_missing_prompt_variables(
    const vexo::Map& prompt_context) const {
  std::vector<std::string> required;
  if (const auto* builder = std::get_if<std::shared_ptr<const vexo_inference::PromptBuilder>>(&prompt);
      builder && *builder) {
    for (const std::string& key : (*builder)->prompt_key_set())
      if (!(*builder)->key_defaults().contains(key)) required.push_back(key);
  } else if (const auto* text = std::get_if<std::string>(&prompt); text && !text->empty()) {
    // "{user.name} {user.id}" requires "user" twice here; the sort and unique below fold that into
    // one entry.
    for (const std::string& name : field_names(*text)) required.push_back(root_name(name));
  }
  std::vector<std::string> missing;
  for (const std::string& name : required)
    if (!prompt_context.contains(name)) missing.push_back(name);
  // Sorting then erasing adjacent duplicates gives stable, repeat-free error text: missing "b",
  // "a", "b" becomes "a, b".
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  return missing;
}

// For a builder, each formatted message keeps only its string contents, joined by spaces and
// stripped. Messages that end up empty are dropped. Messages with a role other than system or user
// are ignored. Several system or user messages are joined with a blank line.
PromptableASRBasedAudioToTranscript::PromptComponents
PromptableASRBasedAudioToTranscript::_resolve_prompt_components(
    const vexo::Map& prompt_context) const {
  if (const auto* builder = std::get_if<std::shared_ptr<const vexo_inference::PromptBuilder>>(&prompt);
      builder && *builder) {
    std::vector<std::string> system, user;
    for (const vexo_inference::Message& message : (*builder)->format(prompt_context)) {
      std::vector<std::string> texts;
      for (const auto& item : message.contents)
        if (const auto* s = std::get_if<std::string>(&item)) texts.push_back(*s);
      const std::string joined(vexo::pytext::strip(join(texts, " ")));
      if (joined.empty()) continue;
      if (message.role == vexo_inference::MessageRole::SYSTEM)
        system.push_back(joined);
      else if (message.role == vexo_inference::MessageRole::USER)
        user.push_back(joined);
    }
    return {std::string(vexo::pytext::strip(join(system, "\n\n"))),
            std::string(vexo::pytext::strip(join(user, "\n\n")))};
  }
  // A text template renders only into the user text; the system text stays empty.
  const auto* text = std::get_if<std::string>(&prompt);
  if (!text || text->empty()) return {"", ""};
  return {"", std::string(vexo::pytext::strip(vexo::pytext::str_format(*text, prompt_context)))};
}

// A null context is treated as an empty map. The kind, template and variable checks all run before
// the assignment at the end, so a failure leaves any earlier cached pair in place.
void PromptableASRBasedAudioToTranscript::set_prompt_context(const vexo::Value& prompt_context) {
  if (!prompt_context.is_null() && !prompt_context.is_map())
    throw exceptions::ComponentConfigError({.component = class_name(),
                                            .parameter = "prompt_context",
                                            .next_step = std::string(PROMPT_CONTEXT_NEXT_STEP),
                                            .debug_info = asr_errors::debug_info("configure")});
  const vexo::Map context = prompt_context.is_map() ? prompt_context.as_map() : vexo::Map{};
  _check_prompt_template();
  const std::vector<std::string> missing = _missing_prompt_variables(context);
  // One missing name gives "a value for the prompt variable X"; several give the sorted,
  // comma-joined list.
  if (!missing.empty())
    throw exceptions::ComponentConfigError(
        {.component = class_name(),
         .parameter = "prompt_context",
         .next_step = missing.size() == 1
                          ? "Include a value for the prompt variable " + missing[0] + "."
                          : "Include values for the prompt variables " + join(missing, ", ") + ".",
         .debug_info = asr_errors::debug_info("configure")});
  // Later assignments to prompt do not touch this cache; only clear_prompt_context or another
  // successful call replaces it.
  _resolved_prompt_components = _resolve_prompt_components(context);
}

PromptableASRBasedAudioToTranscript::PromptComponents
PromptableASRBasedAudioToTranscript::_prompt_components_for_request() const {
  // A cached pair is returned as is, without re-checking the current prompt.
  if (_resolved_prompt_components) return *_resolved_prompt_components;
  _check_prompt_template();
  // Without a context, every variable that lacks a default counts as missing. This raises
  // MediaOperationConfigError, unlike set_prompt_context's ComponentConfigError.
  const std::vector<std::string> missing = _missing_prompt_variables({});
  if (!missing.empty()) {
    const bool one = missing.size() == 1;
    throw exceptions::MediaOperationConfigError(
        {.component = class_name(),
         .parameter = one ? "a value for the prompt variable " + missing[0]
                          : "values for the prompt variables " + join(missing, ", "),
         .next_step = one ? "Set it with set_prompt_context." : "Set them with set_prompt_context.",
         .debug_info = asr_errors::debug_info("validate")});
  }
  // Rendered fresh on each request and not cached, so the state stays as the caller left it.
  return _resolve_prompt_components({});
}

}  // namespace vexo_multimodal::modality_converter
