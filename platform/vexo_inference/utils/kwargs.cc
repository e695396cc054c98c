#include "platform/vexo_inference/utils/kwargs.h"

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"

namespace vexo_inference {

vexo::Kwargs merge_kwargs(std::string_view callee, const vexo::Kwargs& first,
                          const vexo::Kwargs& second) {
  vexo::Kwargs out = first;
  for (const auto& [key, value] : second) {
    if (out.contains(key))
      throw vexo_core::TypeError(
          fmt::format("{}() got multiple values for keyword argument '{}'", callee, key));
    out.set(key, value);
  }
  return out;
}

void check_kwargs(std::string_view callee, const vexo::Kwargs& kwargs,
                  std::initializer_list<std::string_view> accepted) {
  for (const auto& entry : kwargs) {
    bool known = false;
    for (std::string_view name : accepted) known = known || name == entry.first;
    if (!known)
      throw vexo_core::TypeError(
          fmt::format("{}() got an unexpected keyword argument '{}'", callee, entry.first));
  }
}

std::optional<std::string> kwarg_text(std::string_view callee, const vexo::Kwargs& kwargs,
                                      std::string_view key) {
  const vexo::Value* v = kwargs.find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (const auto* s = v->if_string()) return *s;
  throw vexo_core::TypeError(
      fmt::format("{}() argument '{}' must be str, not {}", callee, key, v->type_name()));
}

ModelId model_id_kwarg(std::string_view callee, const vexo::Kwargs& kwargs) {
  const vexo::Value* v = kwargs.find("model_id");
  if (!v)
    throw vexo_core::TypeError(fmt::format("{}() missing required argument: 'model_id'", callee));
  if (auto id = v->object_as<ModelId>()) return *id;
  if (const auto* s = v->if_string()) return ModelId::from_string(*s);
  throw vexo_core::TypeError(fmt::format(
      "{}() argument 'model_id' must be str or ModelId, not {}", callee, v->type_name()));
}

vexo::Map kwarg_map(std::string_view callee, const vexo::Kwargs& kwargs, std::string_view key) {
  const vexo::Value* v = kwargs.find(key);
  if (!v || v->is_null()) return {};
  if (const auto* m = v->if_map()) return *m;
  throw vexo_core::TypeError(
      fmt::format("{}() argument '{}' must be a mapping, not {}", callee, key, v->type_name()));
}

}  // namespace vexo_inference
