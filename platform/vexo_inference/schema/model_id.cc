#include "platform/vexo_inference/schema/model_id.h"

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"

namespace vexo_inference {
namespace {

constexpr std::string_view kForms =
    "expected 'provider/model-name' or 'provider/base_url:model-name'";

bool starts_with_http_scheme(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://");
}

std::string known_providers() {
  std::string out;
  for (const auto& p : ModelProvider::members()) {
    if (!out.empty()) out += ", ";
    out += p.value();
  }
  return out;
}

}  // namespace

bool takes_custom_endpoint(const ModelProvider& provider) {
  return provider == ModelProvider::OPENAI || provider == ModelProvider::OPENAI_CHAT_COMPLETIONS ||
         provider == ModelProvider::OPENAI_COMPATIBLE || provider == ModelProvider::LITELLM;
}

ModelId ModelId::from_string(std::string_view s) {
  const auto slash = s.find('/');
  if (slash == std::string_view::npos)
    throw vexo_core::ValueError(fmt::format("Invalid model id: {}.", kForms));
  const std::string_view provider_text = s.substr(0, slash);
  const std::string_view rest = s.substr(slash + 1);
  const auto provider = ModelProvider::from_value(provider_text);
  if (!provider)
    throw vexo_core::ValueError(fmt::format("Invalid model id: unknown provider '{}'; known: {}.",
                                            provider_text, known_providers()));

  ModelId id{
      .provider = std::string(provider->value()), .path = std::nullopt, .name = std::nullopt};
  if (starts_with_http_scheme(rest)) {
    if (!takes_custom_endpoint(*provider))
      throw vexo_core::ValueError(fmt::format(
          "Invalid model id: provider '{}' does not take a base URL.", provider->value()));
    const auto scheme_end = rest.find("://") + 3;
    const auto colon = rest.rfind(':');
    std::string_view url = rest.substr(0, colon);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (colon < scheme_end || colon + 1 == rest.size() || url.size() <= scheme_end)
      throw vexo_core::ValueError(fmt::format("Invalid model id: {}.", kForms));
    id.path = std::string(url);
    id.name = std::string(rest.substr(colon + 1));
  } else {
    if (rest.empty())
      throw vexo_core::ValueError(fmt::format("Invalid model id: empty model name; {}.", kForms));
    id.name = std::string(rest);
  }
  return id;
}

ModelId ModelId::model_construct(std::string provider, std::optional<std::string> path,
                                 std::optional<std::string> name) {
  return ModelId{.provider = std::move(provider), .path = std::move(path), .name = std::move(name)};
}

std::string ModelId::to_string() const {
  std::string out = provider + "/";
  if (path) out += *path + ":";
  out += name.value_or("");
  return out;
}

}  // namespace vexo_inference
