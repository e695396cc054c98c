#include "support/google/service_account.h"

#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/duration/duration.h"
#include "support/jwt/jwt.h"
#include "support/media_download/media_download.h"
#include "support/value/value_json.h"

namespace vexo::google {
namespace {

using Clock = std::chrono::system_clock;

constexpr const char* kUnreadable = "The service account's private key cannot be used for signing.";

struct Token {
  std::string value;
  Clock::time_point expires_at;
};

// The token of a token-endpoint reply, or AuthError.
Token parse_token_response(const http::Response& response, Clock::time_point issued) {
  nlohmann::json json = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (response.status != 200) {
    std::string code = json.is_object() ? json.value("error", "") : "";
    throw AuthError("Token exchange failed" + (code.empty() ? std::string() : ": " + code) +
                        " (HTTP status " + std::to_string(response.status) + ")",
                    response.status);
  }
  if (!json.is_object() || !json.contains("access_token") || !json["access_token"].is_string()) {
    throw AuthError("Token exchange answered without an access token", response.status);
  }
  double expires_in = 3600;
  if (auto it = json.find("expires_in"); it != json.end() && it->is_number()) {
    expires_in = it->get<double>();
  }
  // A lifetime past a century saturates there; one below 0 is already over.
  const auto lifetime = duration::from_seconds(expires_in).value_or(std::chrono::milliseconds(0));
  return {json["access_token"].get<std::string>(), issued + lifetime};
}

}  // namespace

ServiceAccountKey ServiceAccountKey::from_json(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) throw CredentialsError("The service account key file is not a JSON object.");
  if (auto type = json.find("type");
      type != json.end() && !(type->is_string() && type->get<std::string>() == "service_account"))
    throw CredentialsError("The key file is not a service account key.");
  auto text_of = [&](const char* name) {
    auto it = json.find(name);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  ServiceAccountKey key{text_of("client_email"), text_of("private_key"), text_of("private_key_id"),
                        text_of("token_uri"), text_of("project_id")};
  for (auto [name, value] : {std::pair{"client_email", &key.client_email}, {"private_key", &key.private_key}}) {
    if (value->empty()) {
      throw CredentialsError(std::string("The service account key file has no ") + name + ".");
    }
  }
  key.check_private_key();
  return key;
}

ServiceAccountKey ServiceAccountKey::from_mapping(const vexo::Map& info) {
  std::string text;
  try {
    text = vexo::dump_json(vexo::Value(info));
  } catch (const std::invalid_argument&) {
    // Bytes or object handles: no key file holds them.
    throw CredentialsError("The service account info holds values that are not JSON.");
  }
  return from_json(text);
}

void ServiceAccountKey::check_private_key() const {
  try {
    jwt::check_private_key(private_key);
  } catch (const vexo::ValueError&) {
    throw vexo::ValueError(kUnreadable);
  }
}

ServiceAccountKey ServiceAccountKey::from_file(const std::string& path) {
  std::string text;
  if (!media_download::read_local_file(path, text).ok())
    throw vexo::FileNotFoundError("The service account key file cannot be opened.");
  return from_json(text);
}

struct ServiceAccountCredentials::State {
  ServiceAccountKey key;
  std::vector<std::string> scopes;
  CredentialsOptions options;
  std::string token_uri;
  std::mutex mutex;
  std::optional<Token> cached;

  std::optional<std::string> fresh_token() {
    std::lock_guard lock(mutex);
    if (cached && Clock::now() + options.refresh_margin < cached->expires_at) return cached->value;
    return std::nullopt;
  }
  std::string store(Token token) {
    std::lock_guard lock(mutex);
    cached = std::move(token);
    return cached->value;
  }
  http::Request exchange_request(const std::string& assertion) const {
    return {.method = "POST",
            .url = token_uri,
            .form = {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                     {"assertion", assertion}},
            .timeout = options.timeout};
  }
};

ServiceAccountCredentials::ServiceAccountCredentials(ServiceAccountKey key, std::vector<std::string> scopes,
                                                     CredentialsOptions options)
    : state_(std::make_unique<State>()) {
  state_->token_uri = !options.token_uri.empty() ? options.token_uri
                      : !key.token_uri.empty()   ? key.token_uri
                                                 : std::string(kDefaultTokenUri);
  state_->key = std::move(key);
  state_->scopes = std::move(scopes);
  state_->options = std::move(options);
}

ServiceAccountCredentials ServiceAccountCredentials::from_file(const std::string& path,
                                                               std::vector<std::string> scopes,
                                                               CredentialsOptions options) {
  return ServiceAccountCredentials(ServiceAccountKey::from_file(path), std::move(scopes), std::move(options));
}

ServiceAccountCredentials::~ServiceAccountCredentials() = default;
ServiceAccountCredentials::ServiceAccountCredentials(ServiceAccountCredentials&&) noexcept = default;
ServiceAccountCredentials& ServiceAccountCredentials::operator=(ServiceAccountCredentials&&) noexcept = default;

const std::string& ServiceAccountCredentials::token_uri() const { return state_->token_uri; }

std::string ServiceAccountCredentials::make_assertion(Clock::time_point now) const {
  nlohmann::ordered_json header{{"alg", "RS256"}, {"typ", "JWT"}};
  if (!state_->key.private_key_id.empty()) header["kid"] = state_->key.private_key_id;
  std::string scope;
  for (const auto& s : state_->scopes) scope += (scope.empty() ? "" : " ") + s;
  const long iat = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  nlohmann::ordered_json claims{{"iss", state_->key.client_email},
                                {"scope", scope},
                                {"aud", state_->token_uri},
                                {"iat", iat},
                                {"exp", iat + 3600}};
  try {
    return jwt::sign_rs256_jwt(header.dump(), claims.dump(), state_->key.private_key);
  } catch (const vexo::ValueError&) {
    throw vexo::ValueError(kUnreadable);
  }
}

std::string ServiceAccountCredentials::token() {
  if (auto token = state_->fresh_token()) return *token;
  const auto issued = Clock::now();
  http::Client client(http::ClientOptions{.cookies = false});
  http::Response response = client.perform_blocking(state_->exchange_request(make_assertion(issued)));
  return state_->store(parse_token_response(response, issued));
}

asio::awaitable<std::string> ServiceAccountCredentials::async_token(http::Client& client) {
  if (auto token = state_->fresh_token()) co_return *token;
  const auto issued = Clock::now();
  http::Request request = state_->exchange_request(make_assertion(issued));
  http::Response response = co_await client.fetch(std::move(request));
  co_return state_->store(parse_token_response(response, issued));
}

}  // namespace vexo::google
