// Google service-account credentials: a key file's RS256-signed JWT exchanged
// at its token URI for an access token (grant type jwt-bearer), cached until
// shortly before it expires.
//
//   auto creds = vexo::google::ServiceAccountCredentials::from_file(
//       "/path/key.json", {"https://www.googleapis.com/auth/drive.readonly"});
//   std::string token = creds.token();                 // blocks
//   std::string t2 = co_await creds.async_token(http);  // awaits
//
// The private key never reaches a log or an error message. Transfer failures
// of the exchange pass through as support/http errors (a time-out is a
// vexo::TimeoutError); a refused exchange raises AuthError.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/http/http.h"
#include "support/value/value.h"

namespace vexo::google {

inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";

// Key contents that cannot be a service-account key: not a JSON object, a
// required field (client_email, private_key) missing or not text, or a
// "type" other than "service_account". A ValueError kind; a private key that
// is present but does not parse is a plain vexo::ValueError instead.
class CredentialsError : public vexo::ValueError {
 public:
  using vexo::ValueError::ValueError;
  std::string type_name() const override { return "CredentialsError"; }
};

struct ServiceAccountKey {
  std::string client_email;
  std::string private_key;  // PEM
  std::string private_key_id;
  std::string token_uri;
  std::string project_id;

  // The key is checked whole on load: CredentialsError for unusable
  // contents, vexo::ValueError when private_key is no readable PEM key.
  static ServiceAccountKey from_json(std::string_view json);
  // The contents of a key file as a mapping (a "credentials_info").
  static ServiceAccountKey from_mapping(const vexo::Map& info);
  // Also vexo::FileNotFoundError when the file cannot be opened.
  static ServiceAccountKey from_file(const std::string& path);
  // vexo::ValueError when private_key is no readable PEM private key.
  void check_private_key() const;
};

// The token endpoint refused the exchange or answered something unusable.
class AuthError : public vexo::RuntimeError {
 public:
  AuthError(std::string message, std::optional<long> status = std::nullopt)
      : vexo::RuntimeError(std::move(message)), status_(status) {}
  std::string type_name() const override { return "AuthError"; }
  // The HTTP status of the token endpoint's reply, when there was one.
  std::optional<long> status() const { return status_; }

 private:
  std::optional<long> status_;
};

struct CredentialsOptions {
  // Token endpoint; empty means the key's token_uri, else kDefaultTokenUri.
  std::string token_uri{};
  std::chrono::milliseconds timeout{60'000};
  // A cached token is renewed once less than this is left of its lifetime.
  std::chrono::seconds refresh_margin{60};
};

class ServiceAccountCredentials {
 public:
  ServiceAccountCredentials(ServiceAccountKey key, std::vector<std::string> scopes,
                            CredentialsOptions options = {});
  static ServiceAccountCredentials from_file(const std::string& path, std::vector<std::string> scopes,
                                             CredentialsOptions options = {});
  ~ServiceAccountCredentials();
  ServiceAccountCredentials(ServiceAccountCredentials&&) noexcept;
  ServiceAccountCredentials& operator=(ServiceAccountCredentials&&) noexcept;

  // A valid access token, exchanged (blocking) when none is cached.
  std::string token();
  // The same, awaiting the exchange on `client`.
  asio::awaitable<std::string> async_token(http::Client& client);

  // The signed JWT assertion for a token request issued at `now`.
  std::string make_assertion(std::chrono::system_clock::time_point now) const;
  const std::string& token_uri() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexo::google
