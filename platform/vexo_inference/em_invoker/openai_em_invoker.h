// An embedding invoker for OpenAI-compatible embeddings endpoints
// (POST {base_url}/embeddings), texts only.
//
//   vexo_inference::OpenAIEMInvoker em({.model_name = "text-embedding-3-small"});
//   std::vector<Embedding> v = co_await em.invoke({std::string("a"), std::string("b")});
//
// Up to 2048 texts go in one request {"model", "input": [...]}; the answer's
// "data" items are put back in input order by their "index". An attachment
// raises OperationUnsupportedError before anything is sent.
#pragma once

#include <optional>
#include <string>

#include "platform/vexo_inference/em_invoker/em_invoker.h"

namespace vexo_inference {

struct OpenAIEMInvokerOptions {
  std::string model_name{};
  // Sent as a Bearer token. nullopt: the OPENAI_API_KEY environment
  // variable. Without any key only a custom base URL is accepted (local
  // servers), and no Authorization header is sent.
  std::optional<std::string> api_key{};
  // Empty: the OPENAI_BASE_URL environment variable, else the OpenAI API.
  std::string base_url{};
  // Provider text for model_id() ("openai" or "openai-compatible").
  std::string provider = "openai";
  vexo_core::RetryConfig retry_config{};
};

class OpenAIEMInvoker : public BaseEMInvoker {
 public:
  // Throws vexo_core::ValueError for an empty model name, a base URL that is
  // not http(s), or a missing key for the default endpoint.
  explicit OpenAIEMInvoker(OpenAIEMInvokerOptions options);

  const std::string& base_url() const { return base_url_; }
  bool embeds_attachments() const override { return false; }

 protected:
  asio::awaitable<std::vector<Embedding>> invoke_attempt(
      std::span<const EMInput> inputs) override;

 private:
  std::string base_url_;
  std::string api_key_;
};

}  // namespace vexo_inference
