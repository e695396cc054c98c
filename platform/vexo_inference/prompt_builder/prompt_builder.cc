/*
 * Turns two format-string templates into chat messages. The constructor runs collect_keys over
 * both templates; this checks braces as str.format does and gathers every field name into one
 * sorted set, so a bad template fails when the builder is made. format looks up each gathered name
 * in the given variables and then in key_defaults. It renders each non-empty template with
 * pytext's str_format and assembles an optional system message and an optional user message. The
 * kwargs constructors validate and merge keywords before delegating to the options constructor.
 */
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"

#include <string_view>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/utils/kwargs.h"
#include "support/pytext/pytext.h"

namespace vexo_inference {
namespace {

constexpr std::string_view kCallee = "PromptBuilder";

// Adds the variable names of `tmpl` to `keys`, checking its braces as
// str.format would.
void collect_keys(std::string_view tmpl, std::set<std::string>& keys) {
  // A doubled brace is skipped as a literal, so "{{x}}" adds no key.
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
        ++i;
        continue;
      }
      throw vexo_core::ValueError("Single '}' encountered in format string");
    }
    if (c != '{') continue;
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
      ++i;
      continue;
    }
    // A field: up to the matching '}' (format specs may nest one level).
    int depth = 1;
    std::size_t j = i + 1;
    for (; j < tmpl.size() && depth > 0; ++j) {
      if (tmpl[j] == '{') ++depth;
      if (tmpl[j] == '}') --depth;
    }
    if (depth != 0) throw vexo_core::ValueError("Single '{' encountered in format string");
    const std::string_view field = tmpl.substr(i + 1, j - i - 2);
    // The name ends at the first conversion, spec, attribute or index mark, so "{a.b}" and
    // "{a[0]}" both collect "a".
    const std::string_view name = field.substr(0, field.find_first_of("!:.["));
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
      throw vexo_core::ValueError(
          "Prompt templates take named fields only; positional fields such as '{}' or '{0}' "
          "are not supported");
    keys.emplace(name);
    // The loop's ++i then lands on j, the first character after the field.
    i = j - 1;
  }
}

// pytext's FormatError is rethrown as a ValueError carrying the same message.
std::string render(const std::string& tmpl, const vexo::Map& values) {
  try {
    return vexo::pytext::str_format(tmpl, values);
  } catch (const vexo::pytext::FormatError& e) {
    throw vexo_core::ValueError(std::string("Cannot render the prompt template: ") + e.what());
  }
}

// Unknown keywords are rejected before any value is read. Absent templates become "".
PromptBuilderOptions options_from_kwargs(const vexo::Kwargs& kwargs) {
  check_kwargs(kCallee, kwargs, {"system_template", "user_template", "key_defaults"});
  return {.system_template = kwarg_text(kCallee, kwargs, "system_template").value_or(""),
          .user_template = kwarg_text(kCallee, kwargs, "user_template").value_or(""),
          .key_defaults = kwarg_map(kCallee, kwargs, "key_defaults")};
}

}  // namespace

PromptBuilder::PromptBuilder(PromptBuilderOptions options)
    : system_template_(std::move(options.system_template)),
      user_template_(std::move(options.user_template)),
      key_defaults_(std::move(options.key_defaults)) {
  // Both templates feed one set, so a name used in both is required only once.
  collect_keys(system_template_, prompt_key_set_);
  collect_keys(user_template_, prompt_key_set_);
}

PromptBuilder::PromptBuilder(const vexo::Kwargs& kwargs)
    : PromptBuilder(options_from_kwargs(kwargs)) {}

PromptBuilder::PromptBuilder(const vexo::Kwargs& kwargs, const vexo::Kwargs& more)
    : PromptBuilder(merge_kwargs(kCallee, kwargs, more)) {}

std::vector<Message> PromptBuilder::format(const vexo::Map& variables,
                                           const std::vector<ContentItem>& extra_contents) const {
  vexo::Map values;
  std::string missing;
  // Iterating the sorted set makes the error list sorted. With keys {a, b, c} and only c
  // defaulted, the message ends "a, b".
  for (const std::string& key : prompt_key_set_) {  // sorted
    if (const vexo::Value* v = variables.find(key)) {
      values.set(key, *v);
    } else if (const vexo::Value* d = key_defaults_.find(key)) {
      values.set(key, *d);
    } else {
      missing += (missing.empty() ? "" : ", ") + key;
    }
  }
  if (!missing.empty()) throw vexo_core::ValueError("Missing required keys: " + missing);

  std::vector<Message> messages;
  // The system message appears whenever the template is non-empty, even if it renders to "".
  if (!system_template_.empty())
    messages.push_back({MessageRole::SYSTEM, {render(system_template_, values)}});
  Message user{MessageRole::USER, {}};
  if (!user_template_.empty()) user.contents.emplace_back(render(user_template_, values));
  for (const ContentItem& item : extra_contents) {
    // A null attachment throws only after the templates have been rendered.
    if (const auto* a = std::get_if<AttachmentPtr>(&item); a && !*a)
      throw vexo_core::ValueError("extra_contents holds a null attachment");
    user.contents.push_back(item);
  }
  // With an empty user template and no extra contents, no user message is added, so two empty
  // templates return an empty vector.
  if (!user.contents.empty()) messages.push_back(std::move(user));
  return messages;
}

vexo::Value PromptBuilder::to_value(std::shared_ptr<PromptBuilder> builder) {
  return vexo::Value::object(std::move(builder), "PromptBuilder");
}

std::shared_ptr<PromptBuilder> PromptBuilder::from_value(const vexo::Value& value) {
  return value.object_as<PromptBuilder>();
}

}  // namespace vexo_inference
