// An invoker for OpenAI-compatible chat-completions endpoints
// (POST {base_url}/chat/completions).
//
//   vexo_inference::OpenAIChatCompletionsLMInvoker invoker({
//       .model_name = "gpt-4o-mini", .base_url = "http://127.0.0.1:8000/v1"});
//   LMOutput out = co_await invoker.invoke(messages);
//
// The system message is sent with role "system"; text items as text parts,
// images as image_url parts, WAV and MP3 audio as input_audio parts, other
// media as file parts, all as base64 data URIs. Video and media of unknown
// type raise OperationUnsupportedError before anything is sent. With a
// response schema the request carries response_format {"type":
// "json_schema", "json_schema": {"name", "schema"}}.
#pragma once

#include <optional>
#include <string>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"

namespace vexo_inference {

inline constexpr std::string_view kOpenAIDefaultBaseUrl = "https://api.openai.com/v1";

struct OpenAIChatCompletionsLMInvokerOptions {
  std::string model_name{};
  // Sent as a Bearer token. nullopt: the OPENAI_API_KEY environment
  // variable. Without any key, only a custom base URL is accepted (local
  // servers), and no Authorization header is sent.
  std::optional<std::string> api_key{};
  // Empty: the OPENAI_BASE_URL environment variable, else kOpenAIDefaultBaseUrl.
  std::string base_url{};
  // Provider text for model_id() ("openai", "openai-compatible", ...).
  std::string provider = "openai-chat-completions";
  vexo::Map default_hyperparameters{};
  vexo_core::RetryConfig retry_config{};
  ResponseSchemaPtr response_schema{};
  bool output_analytics = false;
};

class OpenAIChatCompletionsLMInvoker : public BaseLMInvoker {
 public:
  // Throws vexo_core::ValueError for an empty model name, a base URL that is
  // not http(s), or a missing key for the default endpoint.
  explicit OpenAIChatCompletionsLMInvoker(OpenAIChatCompletionsLMInvokerOptions options);

  const std::string& base_url() const { return base_url_; }

 protected:
  asio::awaitable<LMOutput> invoke_attempt(const std::vector<Message>& messages,
                                           const vexo::Map& hyperparameters) override;

 private:
  std::string base_url_;
  std::string api_key_;
};

}  // namespace vexo_inference
