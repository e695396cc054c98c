// Authorised JSON calls to Google's REST APIs, shared by speech.h and
// storage.h (not a public header).
#pragma once

#include <chrono>
#include <string>

#include "support/google/errors.h"
#include "support/google/service_account.h"
#include "support/http/http.h"

namespace vexo::google::detail {

// Replies above this size fail as the HTTP client's own HttpTooLargeError.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

struct ApiCall {
  std::string method = "GET";
  std::string url{};
  std::string body{};
  std::string content_type{};
  std::chrono::milliseconds timeout{60'000};
};

// Takes an access token from `credentials` (null: DefaultCredentialsError; a
// refused exchange: RefreshError; an unreachable token endpoint:
// TransportError), sends the call with it as a Bearer token, following no
// redirect, and returns a 2xx reply; any other status raises its API error
// class. Failures of the call's own transfer pass as support/http errors.
asio::awaitable<http::Response> authorised_call(http::Client& client, ServiceAccountCredentials* credentials,
                                                ApiCall call);

// `base` without trailing slashes, so that paths can be appended.
std::string trim_base(std::string base);

}  // namespace vexo::google::detail
