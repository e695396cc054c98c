// An embedding invoker for TwelveLabs-compatible embed endpoints
// (POST {base_url}/embed), which put texts and images into one vector space.
//
//   vexo_inference::TwelveLabsEMInvoker em({.model_name = "marengo3.0"});
//   Embedding v = co_await em.invoke_one(image_attachment);
//
// Each input is one multipart/form-data request: "model_name" and either
// "text" or "image_file" (the attachment's bytes, file name and MIME type).
// The key goes in the "x-api-key" header. The answer's
// "text_embedding" (resp. "image_embedding") ".segments[0].float" is the
// vector. Attachments that are not images raise OperationUnsupportedError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_inference/em_invoker/em_invoker.h"

namespace vexo_inference {

inline constexpr std::string_view kTwelveLabsDefaultBaseUrl = "https://api.twelvelabs.io/v1.3";

struct TwelveLabsEMInvokerOptions {
  std::string model_name{};
  // nullopt: the TWELVELABS_API_KEY environment variable. Without any key
  // only a custom base URL is accepted, and no key header is sent.
  std::optional<std::string> api_key{};
  // Empty: the TWELVELABS_BASE_URL environment variable, else
  // kTwelveLabsDefaultBaseUrl.
  std::string base_url{};
  vexo_core::RetryConfig retry_config{};
};

class TwelveLabsEMInvoker : public BaseEMInvoker {
 public:
  // Throws vexo_core::ValueError for an empty model name, a base URL that is
  // not http(s), or a missing key for the default endpoint.
  explicit TwelveLabsEMInvoker(TwelveLabsEMInvokerOptions options);

  const std::string& base_url() const { return base_url_; }
  bool embeds_attachments() const override { return true; }

 protected:
  asio::awaitable<std::vector<Embedding>> invoke_attempt(
      std::span<const EMInput> inputs) override;

 private:
  std::string base_url_;
  std::string api_key_;
};

}  // namespace vexo_inference
