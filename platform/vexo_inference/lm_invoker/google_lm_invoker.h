// An invoker for the Gemini generateContent REST API
// (POST {base_url}/v1beta/models/{model}:generateContent).
//
//   vexo_inference::GoogleLMInvoker invoker({.model_name = "gemini-2.5-flash",
//                                            .api_key = key});
//   LMOutput out = co_await invoker.invoke(messages);
//
// An API key travels in the x-goog-api-key header (never in the URL); a
// service-account key is exchanged for an access token sent as a Bearer
// token. System messages become systemInstruction; text items are text
// parts and attachments inline_data parts (MIME type and base64 data).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"

namespace vexo::google {
struct ServiceAccountKey;
class ServiceAccountCredentials;
}  // namespace vexo::google

namespace vexo_inference {

inline constexpr std::string_view kGoogleDefaultBaseUrl = "https://generativelanguage.googleapis.com";

struct GoogleLMInvokerOptions {
  std::string model_name{};
  // nullopt: the GOOGLE_API_KEY environment variable (unless a service
  // account is given).
  std::optional<std::string> api_key{};
  // A service-account key; when given, its access tokens are used instead
  // of an API key.
  std::shared_ptr<const vexo::google::ServiceAccountKey> service_account{};
  // Empty: kGoogleDefaultBaseUrl.
  std::string base_url{};
  vexo::Map default_hyperparameters{};
  vexo_core::RetryConfig retry_config{};
};

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  // Throws vexo_core::ValueError for an empty model name, a base URL that is
  // not http(s), or neither an API key nor a service account.
  explicit GoogleLMInvoker(GoogleLMInvokerOptions options);
  ~GoogleLMInvoker() override;

  const std::string& base_url() const { return base_url_; }
  bool uses_service_account() const { return credentials_ != nullptr; }

 protected:
  asio::awaitable<LMOutput> invoke_attempt(const std::vector<Message>& messages,
                                           const vexo::Map& hyperparameters) override;

 private:
  std::string base_url_;
  std::string api_key_;
  std::shared_ptr<vexo::google::ServiceAccountCredentials> credentials_;
};

}  // namespace vexo_inference
