// Prompt templates rendered into chat messages. A name in single braces is a
// prompt variable; a doubled brace ("{{", "}}") renders as one literal brace.
// Variables render as Python's str() renders them (text as is, 3 as "3",
// mappings as {'k': 'v'}).
//
//   vexo_inference::PromptBuilder pb({.system_template = "Answer in {language}.",
//                                     .user_template = "Describe {filename}.",
//                                     .key_defaults = {{"language", "English"}}});
//   pb.prompt_key_set();  // {"filename", "language"}
//   auto messages = pb.format({{"filename", "a.png"}}, {image});
//   // [system: "Answer in English."], [user: "Describe a.png.", image]
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/vexo_inference/schema/message.h"
#include "support/value/value.h"

namespace vexo_inference {

struct PromptBuilderOptions {
  std::string system_template{};
  std::string user_template{};
  // Values used for variables that format() is not given.
  vexo::Map key_defaults{};
};

class PromptBuilder {
 public:
  // Throws vexo_core::ValueError for a template with an unmatched single
  // brace or a field without a name ("{}", "{0}").
  explicit PromptBuilder(PromptBuilderOptions options);
  // Keywords "system_template", "user_template", "key_defaults". Unknown
  // keywords and wrongly typed values throw vexo_core::TypeError.
  explicit PromptBuilder(const vexo::Kwargs& kwargs);
  // The keywords of `kwargs` and then those of `more`; a keyword in both
  // throws vexo_core::TypeError (given twice).
  PromptBuilder(const vexo::Kwargs& kwargs, const vexo::Kwargs& more);

  const std::string& system_template() const { return system_template_; }
  const std::string& user_template() const { return user_template_; }
  // Variable names of both templates.
  const std::set<std::string>& prompt_key_set() const { return prompt_key_set_; }
  const vexo::Map& key_defaults() const { return key_defaults_; }

  // Fills the variables (given ones first, then key_defaults) and renders
  // both templates: a system message when the system template is not empty,
  // then a user message holding the rendered user template (when not empty)
  // followed by `extra_contents` in order. Variables outside
  // prompt_key_set() are ignored. A variable with neither a value nor a
  // default throws vexo_core::ValueError "Missing required keys: " followed
  // by the missing names, sorted and joined with ", ".
  std::vector<Message> format(const vexo::Map& variables,
                              const std::vector<ContentItem>& extra_contents = {}) const;

  // An object handle named "PromptBuilder", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<PromptBuilder> builder);
  static std::shared_ptr<PromptBuilder> from_value(const vexo::Value& value);

 private:
  std::string system_template_;
  std::string user_template_;
  vexo::Map key_defaults_;
  std::set<std::string> prompt_key_set_;
};

using PromptBuilderPtr = std::shared_ptr<PromptBuilder>;

}  // namespace vexo_inference
