// Keyword-argument checks shared by the constructors and factories that
// accept vexo::Kwargs, worded as the equivalent call errors are.
//
//   auto all = vexo_inference::merge_kwargs("PromptBuilder", preset_templates, caller_kwargs);
//   vexo_inference::check_kwargs("PromptBuilder", all, {"system_template", "user_template"});
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_inference/schema/model_id.h"
#include "support/value/value.h"

namespace vexo_inference {

// `first` followed by `second`. A key present in both throws
// vexo_core::TypeError "<callee>() got multiple values for keyword argument '<key>'".
vexo::Kwargs merge_kwargs(std::string_view callee, const vexo::Kwargs& first,
                          const vexo::Kwargs& second);

// Throws vexo_core::TypeError "<callee>() got an unexpected keyword argument
// '<key>'" for the first key of `kwargs` outside `accepted`.
void check_kwargs(std::string_view callee, const vexo::Kwargs& kwargs,
                  std::initializer_list<std::string_view> accepted);

// The text under `key`; nullopt when missing or null. Any other kind throws
// vexo_core::TypeError naming the callee and the key.
std::optional<std::string> kwarg_text(std::string_view callee, const vexo::Kwargs& kwargs,
                                      std::string_view key);
// The "model_id" keyword: text read by ModelId::from_string, or a ModelId
// object handle. Missing or of another kind: vexo_core::TypeError.
ModelId model_id_kwarg(std::string_view callee, const vexo::Kwargs& kwargs);

// The mapping under `key`; an empty one when missing or null.
vexo::Map kwarg_map(std::string_view callee, const vexo::Kwargs& kwargs, std::string_view key);

}  // namespace vexo_inference
