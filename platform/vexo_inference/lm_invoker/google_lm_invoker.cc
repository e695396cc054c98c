/*
 * Calls Gemini's generateContent for a list of messages and turns the first candidate's text into
 * an LMOutput. The constructor settles the endpoint and one of three ways to authenticate.
 * credentials_path or credentials_info go to Vertex AI, a prebuilt service_account goes to the
 * Gemini API with an OAuth token, and anything else uses an API key. Each attempt builds the JSON
 * body through request_body, text_parts and gemini_schema, then adds a token or key header. It
 * sends the request and reads the answer with read_reply.
 */
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"

#include <asio/this_coro.hpp>
#include <cctype>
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

// Gemini names some media types by their registered names only.
std::string gemini_mime_type(const std::string& mime) {
  // Aliases map to one name each; any other type passes through unchanged.
  if (mime == "audio/x-wav" || mime == "audio/wave" || mime == "audio/vnd.wave") return "audio/wav";
  if (mime == "audio/x-flac") return "audio/flac";
  if (mime == "audio/x-aiff") return "audio/aiff";
  return mime;
}

json text_parts(const Message& m, detail::MediaSplicer& media) {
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
    // The bytes stay out of the JSON tree: media.placeholder stands in for them, and media.splice
    // later puts them into the dumped text, so both steps need the same MediaSplicer.
    parts.push_back(
        {{"inline_data",
          {{"mime_type", gemini_mime_type(a.mime_type)}, {"data", media.placeholder("", a.data.data)}}}});
  }
  return parts;
}

// Gemini's schema dialect of a JSON Schema: upper-case type names, a type
// list holding "null" (or an anyOf with a null branch) as "nullable", and
// only the keywords Gemini reads.
json gemini_schema(const json& schema) {
  // Non-object schemas, such as a boolean, are returned unchanged.
  if (!schema.is_object()) return schema;
  json out = json::object();
  auto set_type = [&](const json& type) {
    // Type names are upper-cased, and "null" becomes nullable. For example, ["string","null"]
    // gives {"type":"STRING","nullable":true}; with two non-null names, the last one is kept.
    if (type.is_string()) {
      std::string t = type.get<std::string>();
      for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (t == "NULL") {
        out["nullable"] = true;
      } else {
        out["type"] = t;
      }
    }
  };
  if (auto t = schema.find("type"); t != schema.end()) {
    if (t->is_array()) {
      for (const auto& item : *t) set_type(item);
    } else {
      set_type(*t);
    }
  }
  if (auto any = schema.find("anyOf"); any != schema.end() && any->is_array()) {
    json branches = json::array();
    for (const auto& branch : *any) {
      if (branch.is_object() && branch.value("type", "") == "null") {
        out["nullable"] = true;
      } else {
        branches.push_back(branch);
      }
    }
    // A single branch left after removing null is merged into this level. For example, anyOf
    // [{"type":"integer"},{"type":"null"}] becomes {"nullable":true,"type":"INTEGER"}, and its
    // keys overwrite a top-level type.
    if (branches.size() == 1) {
      json inner = gemini_schema(branches[0]);
      for (auto& [key, value] : inner.items()) out[key] = value;
    } else if (!branches.empty()) {
      json converted = json::array();
      for (const auto& branch : branches) converted.push_back(gemini_schema(branch));
      out["anyOf"] = std::move(converted);
    }
  }
  // These keywords are copied after the anyOf merge, so the outer schema's values win over a
  // merged branch's. Keywords outside this list, such as additionalProperties, are dropped.
  for (const char* key : {"description", "format", "enum", "required", "minItems", "maxItems",
                          "minimum", "maximum", "propertyOrdering"}) {
    if (auto v = schema.find(key); v != schema.end()) out[key] = *v;
  }
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
    json converted = json::object();
    for (const auto& [name, sub] : props->items()) converted[name] = gemini_schema(sub);
    out["properties"] = std::move(converted);
  }
  if (auto items = schema.find("items"); items != schema.end()) out["items"] = gemini_schema(*items);
  return out;
}

json request_body(const std::vector<Message>& messages, const vexo::Map& hyperparameters,
                  const ResponseSchema* response_schema, detail::MediaSplicer& media) {
  json body = {{"contents", json::array()}};
  json system = json::array();
  // System messages at any position are gathered into one systemInstruction. Other messages keep
  // their order, with the assistant role sent as "model" and every other role as "user".
  for (const Message& m : messages) {
    json parts = text_parts(m, media);
    if (m.role == MessageRole::SYSTEM) {
      for (auto& p : parts) system.push_back(std::move(p));
      continue;
    }
    // A non-system message without contents gives empty parts and is left out.
    if (parts.empty()) continue;
    body["contents"].push_back(
        {{"role", m.role == MessageRole::ASSISTANT ? "model" : "user"}, {"parts", std::move(parts)}});
  }
  if (!system.empty()) body["systemInstruction"] = {{"parts", std::move(system)}};
  json config = json::object();
  for (const auto& [key, value] : hyperparameters)
    config[key == "max_tokens" ? "max_output_tokens" : key] = vexo::to_json(value);
  if (response_schema) {
    config["responseMimeType"] = "application/json";
    config["responseSchema"] = gemini_schema(vexo::to_json(response_schema->json_schema));
  }
  // generationConfig is sent only when a hyperparameter or a response schema filled it.
  if (!config.empty()) body["generationConfig"] = std::move(config);
  return body;
}

// Finish reasons of a reply that the provider's safety filters stopped.
bool is_blocking_finish(std::string_view reason) {
  return reason == "SAFETY" || reason == "BLOCKLIST" || reason == "PROHIBITED_CONTENT" ||
         reason == "SPII";
}

LMOutput read_reply(const std::string& body) {
  // Parsing with exceptions off yields a discarded value on bad JSON, which is turned into the
  // reader's own error.
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    detail::raise_unreadable_reply(kName, "the reply is not a JSON object");
  LMOutput out;
  // Usage is read first, so even a blocked prompt's output carries it.
  out.token_usage = detail::read_token_usage(j, "usageMetadata", "promptTokenCount", "candidatesTokenCount");
  const auto candidates = j.find("candidates");
  if (candidates == j.end() || !candidates->is_array() || candidates->empty() ||
      !(*candidates)[0].is_object()) {
    // No usable candidate plus a promptFeedback.blockReason means a blocked prompt; without that
    // reason, the reply is an error.
    std::string reason;
    if (auto f = j.find("promptFeedback"); f != j.end() && f->is_object()) {
      if (auto r = f->find("blockReason"); r != f->end() && r->is_string()) reason = r->get<std::string>();
    }
    if (reason.empty()) throw MissingOutputItemError(kName, "The reply holds no candidates.");
    // The prompt itself was blocked: an answer without text.
    out.finish_details.set("finish_reason", reason);
    return out;
  }
  const json& candidate = (*candidates)[0];
  const std::string finish = candidate.value("finishReason", "");
  if (!finish.empty()) out.finish_details.set("finish_reason", finish);
  std::string text;
  bool any = false;
  if (auto c = candidate.find("content"); c != candidate.end() && c->is_object()) {
    if (auto parts = c->find("parts"); parts != c->end() && parts->is_array()) {
      for (const auto& p : *parts) {
        // Parts marked thought are skipped, and the remaining text parts are joined in order.
        if (!p.is_object() || p.value("thought", false)) continue;
        if (auto t = p.find("text"); t != p.end() && t->is_string()) {
          text += t->get<std::string>();
          any = true;
        }
      }
    }
  }
  if (!any) {
    // A candidate stopped by a safety filter returns an output with its finish reason but no text;
    // other candidates without text raise.
    if (is_blocking_finish(finish)) return out;
    throw MissingOutputItemError(
        kName, finish.empty() ? "The reply holds no output text."
                              : "The reply holds no output text (finish reason " + finish + ").");
  }
  out.text = std::move(text);
  return out;
}

std::string model_path(std::string_view name) {
  // An optional "models/" prefix is dropped before encoding, so "models/gemini-2.5-flash" and
  // "gemini-2.5-flash" give the same path.
  if (name.starts_with("models/")) name.remove_prefix(7);
  return vexo::http::url_encode(name);
}

// A location becomes part of a host name.
bool is_location(std::string_view location) {
  // Only lower-case letters, digits and '-' pass, e.g. "us-central1", because the value goes into
  // the Vertex host name; "US" and an empty text fail.
  if (location.empty()) return false;
  for (char c : location)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

const std::vector<std::string>& vertex_scopes() {
  static const std::vector<std::string> scopes{"https://www.googleapis.com/auth/cloud-platform"};
  return scopes;
}

}  // namespace

GoogleLMInvoker::GoogleLMInvoker(GoogleLMInvokerOptions options)
    : BaseLMInvoker(kName, ModelId::model_construct("google", std::nullopt, options.model_name),
                    options.retry_config, std::move(options.default_hyperparameters)) {
  if (options.model_name.empty())
    throw vexo_core::ValueError(std::string(kName) + " needs a model name.");
  // auto_upload is refused outright; media go inline in the request body.
  if (options.auto_upload)
    throw vexo_core::ValueError(std::string(kName) +
                                " does not upload media to a file store: auto_upload must be false.");
  set_structured_output(std::move(options.response_schema), options.output_analytics);
  base_url_ = detail::resolve_base_url(options.base_url, "GOOGLE_GEMINI_BASE_URL", kGoogleDefaultBaseUrl);
  given_api_key_ = options.api_key;
  vexo::google::CredentialsOptions credential_options;
  // A timeout of zero or less leaves the token-exchange timeout at its CredentialsOptions default.
  if (retry_config().timeout > 0) credential_options.timeout = retry_config().attempt_timeout();
  const std::string model = model_path(options.model_name);
  // The Gemini API endpoint is the default; the Vertex branch below replaces it.
  endpoint_ = base_url_ + "/v1beta/models/" + model + ":generateContent";

  if (options.credentials_path || options.credentials_info) {
    // A key file or mapping plus an api_key is rejected, while the service_account branch below
    // uses no api_key for its requests.
    if (options.api_key)
      throw vexo_core::ValueError(std::string(kName) +
                                  " takes either an API key or service-account credentials, not both.");
    if (!is_location(options.location))
      throw vexo_core::ValueError(std::string(kName) +
                                  " needs a location of lower-case letters, digits and '-'.");
    vexo::google::ServiceAccountKey key =
        options.credentials_info ? vexo::google::ServiceAccountKey::from_mapping(*options.credentials_info)
                                 : vexo::google::ServiceAccountKey::from_file(*options.credentials_path);
    // An explicit project_id wins over the one named in the key.
    const std::string project = options.project_id.value_or(key.project_id);
    if (project.empty())
      throw vexo_core::ValueError(std::string(kName) +
                                  " needs a project id: pass project_id or use a key that names one.");
    const std::string vertex =
        !options.vertex_base_url.empty()
            ? detail::resolve_base_url(options.vertex_base_url, nullptr, "")
        : options.location == "global" ? std::string("https://aiplatform.googleapis.com")
                                       : "https://" + options.location + "-aiplatform.googleapis.com";
    endpoint_ = vertex + "/v1/projects/" + vexo::http::url_encode(project) + "/locations/" +
                options.location + "/publishers/google/models/" + model + ":generateContent";
    vertexai_ = true;
    credentials_ = std::make_shared<vexo::google::ServiceAccountCredentials>(
        std::move(key), vertex_scopes(), credential_options);
    return;
  }
  if (options.service_account) {
    credentials_ = std::make_shared<vexo::google::ServiceAccountCredentials>(
        *options.service_account,
        std::vector<std::string>{"https://www.googleapis.com/auth/cloud-platform",
                                 "https://www.googleapis.com/auth/generative-language"},
        credential_options);
    return;
  }
  // Reached only without service-account credentials; an explicit key, even an empty one, wins
  // over GOOGLE_API_KEY.
  api_key_ = options.api_key ? *options.api_key : detail::env_text("GOOGLE_API_KEY").value_or("");
}

vexo::Map GoogleLMInvoker::client_params() const {
  // Reports only an api_key given in the options, never one read from the environment; otherwise
  // the value is null.
  return {{"api_key", given_api_key_ ? vexo::Value(*given_api_key_) : vexo::Value()},
          {"vertexai", vertexai_}};
}

GoogleLMInvoker::~GoogleLMInvoker() = default;

asio::awaitable<LMOutput> GoogleLMInvoker::invoke_attempt(const std::vector<Message>& messages,
                                                          const vexo::Map& hyperparameters) {
  const auto timeout = retry_config().attempt_timeout();
  // The constructor accepts a missing key, so this check runs on every attempt; the ValueError
  // cause says what to supply.
  if (!credentials_ && api_key_.empty()) {
    auto e = InvokerRuntimeError(kName, "The client has no credentials.");
    e.set_cause(std::make_exception_ptr(vexo_core::ValueError(
        "Missing credentials: pass an API key or a service-account key, or set GOOGLE_API_KEY.")));
    throw e;
  }
  vexo::http::Request request{.method = "POST", .url = endpoint_};
  detail::MediaSplicer media;
  // request_body fills media with the bytes before splice runs on the dumped JSON; that order is
  // required.
  request.body = media.splice(request_body(messages, hyperparameters, response_schema().get(), media).dump());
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
    // A token failure is classified here. AuthError becomes ProviderAuthError with the original
    // error as its cause, and HttpError is mapped by raise_transfer_error with the attempt
    // timeout. Any other type is not caught by these handlers and propagates as thrown.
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
    // Service accounts send the fetched token as a Bearer header; API-key clients send
    // x-goog-api-key instead.
    request.headers.emplace_back("Authorization", "Bearer " + secret);
  } else {
    request.headers.emplace_back("x-goog-api-key", api_key_);
  }

  const vexo::http::Response response =
      co_await detail::send(class_name(), client, std::move(request), timeout);
  // Any status outside 200–299 becomes an error built from the provider's error body; secret is
  // the token or key sent with this request.
  if (response.status < 200 || response.status > 299)
    detail::raise_status_error(class_name(), response.status,
                               detail::read_provider_error(response.body, secret));
  co_return read_reply(response.body);
}

}  // namespace vexo_inference
