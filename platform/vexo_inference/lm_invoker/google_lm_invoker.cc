#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"

#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/http_invoker.h"
#include "support/google/service_account.h"
#include "support/value/value_json.h"

namespace vexo_inference {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kName = "GoogleLMInvoker";

json text_parts(const Message& m) {
  json parts = json::array();
  for (const auto& item : m.contents) {
    if (const auto* s = std::get_if<std::string>(&item)) {
      parts.push_back({{"text", *s}});
      continue;
    }
    const Attachment& a = *std::get<AttachmentPtr>(item);
    if (m.role == MessageRole::SYSTEM)
      throw OperationUnsupportedError(kName, "Attachments are not supported in system messages.");
    if (!detail::has_known_media_type(a))
      throw OperationUnsupportedError(kName, "Attachments of unknown media type cannot be sent.");
    parts.push_back(
        {{"inline_data", {{"mime_type", a.mime_type}, {"data", detail::base64(a.data.data)}}}});
  }
  return parts;
}

json request_body(const std::vector<Message>& messages, const vexo::Map& hyperparameters) {
  json body = {{"contents", json::array()}};
  json system = json::array();
  for (const Message& m : messages) {
    json parts = text_parts(m);
    if (m.role == MessageRole::SYSTEM) {
      for (auto& p : parts) system.push_back(std::move(p));
      continue;
    }
    if (parts.empty()) continue;
    body["contents"].push_back(
        {{"role", m.role == MessageRole::ASSISTANT ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  if (!system.empty()) body["systemInstruction"] = {{"parts", std::move(system)}};
  if (!hyperparameters.empty()) {
    json config = json::object();
    for (const auto& [key, value] : hyperparameters)
      config[key == "max_tokens" ? "max_output_tokens" : key] = vexo::to_json(value);
    body["generationConfig"] = std::move(config);
  }
  return body;
}

LMOutput read_reply(const std::string& body) {
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    detail::raise_unreadable_reply(kName, "the reply is not a JSON object");
  LMOutput out;
  const auto candidates = j.find("candidates");
  if (candidates == j.end() || !candidates->is_array() || candidates->empty() ||
      !(*candidates)[0].is_object()) {
    std::string reason;
    if (auto f = j.find("promptFeedback"); f != j.end() && f->is_object())
      reason = f->value("blockReason", "");
    throw MissingOutputItemError(
        kName, reason.empty() ? "The reply holds no candidates."
                              : "The provider blocked the prompt (" + reason + ").");
  }
  const json& candidate = (*candidates)[0];
  const std::string finish = candidate.value("finishReason", "");
  if (!finish.empty()) out.finish_details.set("finish_reason", finish);
  std::string text;
  bool any = false;
  if (auto c = candidate.find("content"); c != candidate.end() && c->is_object()) {
    if (auto parts = c->find("parts"); parts != c->end() && parts->is_array()) {
      for (const auto& p : *parts) {
        if (!p.is_object() || p.value("thought", false)) continue;
        if (auto t = p.find("text"); t != p.end() && t->is_string()) {
          text += t->get<std::string>();
          any = true;
        }
      }
    }
  }
  if (!any)
    throw MissingOutputItemError(
        kName, finish.empty() ? "The reply holds no output text."
                              : "The reply holds no output text (finish reason " + finish + ").");
  out.text = std::move(text);
  out.token_usage = detail::read_token_usage(j, "usageMetadata", "promptTokenCount", "candidatesTokenCount");
  return out;
}

std::string model_path(std::string_view name) {
  if (name.starts_with("models/")) name.remove_prefix(7);
  return vexo::http::url_encode(name);
}

}  // namespace

GoogleLMInvoker::GoogleLMInvoker(GoogleLMInvokerOptions options)
    : BaseLMInvoker(kName, ModelId::model_construct("google", std::nullopt, options.model_name),
                    options.retry_config, std::move(options.default_hyperparameters)) {
  if (options.model_name.empty())
    throw vexo_core::ValueError(std::string(kName) + " needs a model name.");
  base_url_ = detail::resolve_base_url(options.base_url, nullptr, kGoogleDefaultBaseUrl);
  if (options.service_account) {
    vexo::google::CredentialsOptions credential_options;
    if (retry_config().timeout > 0) credential_options.timeout = retry_config().attempt_timeout();
    credentials_ = std::make_shared<vexo::google::ServiceAccountCredentials>(
        *options.service_account,
        std::vector<std::string>{"https://www.googleapis.com/auth/cloud-platform",
                                 "https://www.googleapis.com/auth/generative-language"},
        credential_options);
    return;
  }
  api_key_ = options.api_key ? *options.api_key : detail::env_text("GOOGLE_API_KEY").value_or("");
  if (api_key_.empty())
    throw vexo_core::ValueError(
        std::string(kName) +
        " needs credentials: pass an API key or a service-account key, or set GOOGLE_API_KEY.");
}

GoogleLMInvoker::~GoogleLMInvoker() = default;

asio::awaitable<LMOutput> GoogleLMInvoker::invoke_attempt(const std::vector<Message>& messages,
                                                          const vexo::Map& hyperparameters) {
  const auto timeout = retry_config().attempt_timeout();
  vexo::http::Request request{
      .method = "POST",
      .url = base_url_ + "/v1beta/models/" + model_path(model_name()) + ":generateContent"};
  request.body = request_body(messages, hyperparameters).dump();
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};

  // No temporaries inside co_await expressions: g++ 12 may destroy them twice.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  vexo::http::ClientOptions client_options;
  client_options.cookies = false;
  vexo::http::Client client(executor, client_options);
  std::string secret = api_key_;
  if (credentials_) {
    std::exception_ptr error;
    try {
      secret = co_await credentials_->async_token(client);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const vexo::google::AuthError&) {
        auto e = ProviderAuthError(kName, "The service-account token exchange was refused.");
        e.set_cause(error);
        throw e;
      } catch (const vexo::http::HttpError&) {
        detail::raise_transfer_error(class_name(), error, timeout);
      }
    }
    request.headers.emplace_back("Authorization", "Bearer " + secret);
  } else {
    request.headers.emplace_back("x-goog-api-key", api_key_);
  }

  const vexo::http::Response response =
      co_await detail::send(class_name(), client, std::move(request), timeout);
  if (response.status < 200 || response.status > 299)
    detail::raise_status_error(class_name(), response.status,
                               detail::read_provider_error(response.body, secret));
  co_return read_reply(response.body);
}

}  // namespace vexo_inference
