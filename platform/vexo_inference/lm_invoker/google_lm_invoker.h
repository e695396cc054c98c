// An invoker for the Gemini generateContent REST API, through Google Gen AI
// (POST {base_url}/v1beta/models/{model}:generateContent) or Vertex AI
// (POST {vertex}/v1/projects/{project}/locations/{location}/publishers/google/
// models/{model}:generateContent).
//
//   vexo_inference::GoogleLMInvoker invoker({.model_name = "gemini-2.5-flash",
//                                            .api_key = key});
//   vexo_inference::GoogleLMInvoker vertex({.model_name = "gemini-2.5-flash",
//                                           .credentials_path = "/secrets/sa.json",
//                                           .location = "europe-west4"});
//   LMOutput out = co_await invoker.invoke(messages);
//
// An API key travels in the x-goog-api-key header (never in the URL); a
// service-account key is exchanged for an access token sent as a Bearer
// token. System messages become systemInstruction; text items are text
// parts and attachments inline_data parts (MIME type and base64 data). With
// a response schema the request asks for JSON (responseMimeType
// "application/json" and the schema as responseSchema). A reply that the
// provider's safety filters blocked (finish reason SAFETY, BLOCKLIST,
// PROHIBITED_CONTENT or SPII without text, or a prompt blockReason) is an
// LMOutput without text whose finish_reason names the reason.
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
  // Empty: the GOOGLE_GEMINI_BASE_URL environment variable, else
  // kGoogleDefaultBaseUrl.
  std::string base_url{};
  vexo::Map default_hyperparameters{};
  vexo_core::RetryConfig retry_config{};
  ResponseSchemaPtr response_schema{};
  bool output_analytics = false;
  // Only false: uploading large media to a file store is not supported.
  bool auto_upload = false;

  // Vertex AI mode: a service-account key file, or its contents.
  std::optional<std::string> credentials_path{};
  std::optional<vexo::Map> credentials_info{};
  // The Google Cloud project; nullopt: the key's project_id.
  std::optional<std::string> project_id{};
  // Lower-case letters, digits and "-" ("global", "us-central1").
  std::string location = "global";
  // The Vertex AI endpoint; empty: https://aiplatform.googleapis.com for
  // "global", else https://{location}-aiplatform.googleapis.com.
  std::string vertex_base_url{};
};

class GoogleLMInvoker : public BaseLMInvoker {
 public:
  // Throws vexo_core::ValueError for an empty model name, a base URL that is
  // not http(s), auto_upload, an API key together with Vertex AI
  // credentials, a location outside [a-z0-9-]+ or no project id in Vertex AI
  // mode. Loading the key raises what support/google raises
  // (vexo::FileNotFoundError, vexo::google::CredentialsError, or a
  // vexo::ValueError for a private key that does not parse). Without any
  // credentials (no key given, GOOGLE_API_KEY unset) every invocation raises
  // InvokerRuntimeError caused by a vexo_core::ValueError.
  explicit GoogleLMInvoker(GoogleLMInvokerOptions options);
  ~GoogleLMInvoker() override;

  const std::string& base_url() const { return base_url_; }
  // The generateContent URL requests go to.
  const std::string& endpoint() const { return endpoint_; }
  bool uses_service_account() const { return credentials_ != nullptr; }
  // "api_key": the key given (null when none was given, even if the
  // environment supplies one); "vertexai": whether Vertex AI is used. Never
  // logged or shown: it holds the key.
  vexo::Map client_params() const;

 protected:
  asio::awaitable<LMOutput> invoke_attempt(const std::vector<Message>& messages,
                                           const vexo::Map& hyperparameters) override;

 private:
  std::string base_url_;
  std::string endpoint_;
  std::optional<std::string> given_api_key_;
  bool vertexai_ = false;
  std::string api_key_;
  std::shared_ptr<vexo::google::ServiceAccountCredentials> credentials_;
};

}  // namespace vexo_inference
