// Model identifiers of the model-invocation library: a provider, a model name
// and, for providers that serve custom endpoints, the base URL of the endpoint.
//
//   auto id = vexo_inference::ModelId::from_string("openai/gpt-4o");
//   id.provider == vexo_inference::ModelProvider::OPENAI;  // true
//   vexo_inference::ModelId::from_string(
//       "openai-compatible/http://127.0.0.1:8000/v1:my-model").path;
//                                              // "http://127.0.0.1:8000/v1"
//
// Text forms: "provider/model-name" and "provider/base_url:model-name". The
// model name may itself contain "/" (and, in the first form, ":").
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/strenum/strenum.h"

namespace vexo_inference {

// The providers this library can invoke.
class ModelProvider final : public vexo::StrEnum<ModelProvider> {
 public:
  static const ModelProvider ANTHROPIC, AZURE_OPENAI, BEDROCK, DATASAUR, GOOGLE, LANGCHAIN, LITELLM,
      OPENAI, OPENAI_CHAT_COMPLETIONS, OPENAI_COMPATIBLE, TWELVELABS, XAI;
  static std::span<const ModelProvider> members();

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr ModelProvider ModelProvider::ANTHROPIC{"ANTHROPIC", "anthropic"};
inline constexpr ModelProvider ModelProvider::AZURE_OPENAI{"AZURE_OPENAI", "azure-openai"};
inline constexpr ModelProvider ModelProvider::BEDROCK{"BEDROCK", "bedrock"};
inline constexpr ModelProvider ModelProvider::DATASAUR{"DATASAUR", "datasaur"};
inline constexpr ModelProvider ModelProvider::GOOGLE{"GOOGLE", "google"};
inline constexpr ModelProvider ModelProvider::LANGCHAIN{"LANGCHAIN", "langchain"};
inline constexpr ModelProvider ModelProvider::LITELLM{"LITELLM", "litellm"};
inline constexpr ModelProvider ModelProvider::OPENAI{"OPENAI", "openai"};
inline constexpr ModelProvider ModelProvider::OPENAI_CHAT_COMPLETIONS{"OPENAI_CHAT_COMPLETIONS",
                                                                      "openai-chat-completions"};
inline constexpr ModelProvider ModelProvider::OPENAI_COMPATIBLE{"OPENAI_COMPATIBLE",
                                                                "openai-compatible"};
inline constexpr ModelProvider ModelProvider::TWELVELABS{"TWELVELABS", "twelvelabs"};
inline constexpr ModelProvider ModelProvider::XAI{"XAI", "xai"};
inline std::span<const ModelProvider> ModelProvider::members() {
  static constexpr std::array all{ANTHROPIC,         AZURE_OPENAI, BEDROCK,
                                  DATASAUR,          GOOGLE,       LANGCHAIN,
                                  LITELLM,           OPENAI,       OPENAI_CHAT_COMPLETIONS,
                                  OPENAI_COMPATIBLE, TWELVELABS,   XAI};
  return all;
}

// Whether `provider` accepts the "provider/base_url:model-name" form.
bool takes_custom_endpoint(const ModelProvider& provider);

struct ModelId {
  // The provider key. from_string() only yields ModelProvider values;
  // model_construct() keeps whatever text it is given.
  std::string provider;
  // Base URL of the serving endpoint, without trailing "/".
  std::optional<std::string> path;
  std::optional<std::string> name;

  // Parses either text form. Throws vexo_core::ValueError for text without
  // "/", an unknown provider, an empty model name, or a base URL given to a
  // provider that takes none. Messages never repeat the identifier, which may
  // carry credentials inside its URL.
  static ModelId from_string(std::string_view s);
  // Builds a record from its parts without any check.
  static ModelId model_construct(std::string provider, std::optional<std::string> path,
                                 std::optional<std::string> name);
  // "provider/name" or "provider/path:name".
  std::string to_string() const;

  friend bool operator==(const ModelId&, const ModelId&) = default;
};

}  // namespace vexo_inference
