/*
 * Turns failed Google REST replies into typed errors and performs authorised calls. Replies and
 * failed operations both go through raise_by_status: an HTTP status plus a gRPC status name picks
 * the class. raise_api_error reads the name from the reply body, while raise_operation_error
 * derives both the status and the name from a gRPC code. authorised_call first obtains a token,
 * translating token failures into the auth error classes, then sends the request and raises for
 * any non-2xx reply.
 */
#include "support/google/api_call.h"

#include <nlohmann/json.hpp>

namespace vexo::google {

GoogleAPICallError::GoogleAPICallError(long http_status, std::string grpc_status)
    : http_status_(http_status), grpc_status_(std::move(grpc_status)) {
  // For (404, "NOT_FOUND") this gives "The Google API call failed with HTTP status 404
  // (NOT_FOUND)."; an empty gRPC status drops the parenthesis.
  set_message("The Google API call failed with HTTP status " + std::to_string(http_status_) +
              (grpc_status_.empty() ? std::string() : " (" + grpc_status_ + ")") + ".");
}

namespace {

// Indexed by gRPC code, so the position of each name is its code: index 14 is "UNAVAILABLE".
constexpr std::string_view kGrpcNames[] = {
    "OK",        "CANCELLED",          "UNKNOWN",           "INVALID_ARGUMENT", "DEADLINE_EXCEEDED",
    "NOT_FOUND", "ALREADY_EXISTS",     "PERMISSION_DENIED", "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",             "ABORTED",           "OUT_OF_RANGE",     "UNIMPLEMENTED",
    "INTERNAL",  "UNAVAILABLE",        "DATA_LOSS",         "UNAUTHENTICATED"};

[[noreturn]] void raise_by_status(long http_status, std::string grpc_status) {
  switch (http_status) {
    case 400:
      throw InvalidArgument(http_status, std::move(grpc_status));
    case 401:
      throw Unauthenticated(http_status, std::move(grpc_status));
    case 403:
      // A 403 is PermissionDenied only when the status name is exactly PERMISSION_DENIED; an empty
      // or other name gives Forbidden.
      if (grpc_status == "PERMISSION_DENIED") throw PermissionDenied(http_status, std::move(grpc_status));
      throw Forbidden(http_status, std::move(grpc_status));
    case 404:
      throw NotFound(http_status, std::move(grpc_status));
    // Statuses without a class of their own, 3xx included, raise the base class.
    default:
      throw GoogleAPICallError(http_status, std::move(grpc_status));
  }
}

}  // namespace

std::string_view grpc_status_name(int grpc_code) {
  // Codes outside 0..16 give an empty name, which then yields no parenthesis in the message.
  if (grpc_code < 0 || grpc_code >= static_cast<int>(std::size(kGrpcNames))) return {};
  return kGrpcNames[grpc_code];
}

// Code 7 gives 403 here and "PERMISSION_DENIED" from grpc_status_name, so raise_operation_error(7)
// throws PermissionDenied. Code 8 gives 429 and the base class.
long http_status_of_grpc_code(int grpc_code) {
  switch (grpc_code) {
    case 0: return 200;
    case 1: return 499;
    case 3: case 9: case 11: return 400;
    case 4: return 504;
    case 5: return 404;
    case 6: case 10: return 409;
    case 7: return 403;
    case 8: return 429;
    case 12: return 501;
    case 14: return 503;
    case 16: return 401;
    default: return 500;  // UNKNOWN, INTERNAL, DATA_LOSS and unknown codes
  }
}

void raise_api_error(long http_status, std::string_view body) {
  std::string grpc_status;
  // With exceptions off, a malformed or empty body parses to a non-object and leaves the status
  // name empty.
  auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    auto error = json.find("error");
    if (error != json.end() && error->is_object()) {
      auto status = error->find("status");
      if (status != error->end() && status->is_string()) grpc_status = status->get<std::string>();
    }
  }
  raise_by_status(http_status, std::move(grpc_status));
}

void raise_operation_error(int grpc_code) {
  raise_by_status(http_status_of_grpc_code(grpc_code), std::string(grpc_status_name(grpc_code)));
}

namespace detail {

// "a/b//" becomes "a/b"; a base of only slashes becomes empty.
std::string trim_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

asio::awaitable<http::Response> authorised_call(http::Client& client, ServiceAccountCredentials* credentials,
                                                ApiCall call) {
  // Checked before any network traffic.
  if (credentials == nullptr) throw DefaultCredentialsError("No Google credentials were given.");
  std::string token;
  std::exception_ptr token_failure;
  try {
    token = co_await credentials->async_token(client);
  } catch (...) {
    token_failure = std::current_exception();
  }
  // Only AuthError and http::HttpError are translated here. Any other token failure leaves this
  // block through the rethrow unchanged. The new errors carry only the status, never the cause's
  // text.
  if (token_failure) {
    try {
      std::rethrow_exception(token_failure);
    } catch (const AuthError& e) {
      throw RefreshError("The token endpoint refused to issue an access token" +
                         (e.status() ? " (HTTP status " + std::to_string(*e.status()) + ")." : std::string(".")));
    } catch (const http::HttpError&) {
      throw TransportError("The token endpoint could not be reached.");
    }
  }

  http::Request request{.method = std::move(call.method),
                        .url = std::move(call.url),
                        .headers = {{"Authorization", "Bearer " + token}},
                        .body = std::move(call.body),
                        .timeout = call.timeout,
                        .follow_redirects = false,
                        .max_body_size = kMaxReplyBytes};
  // The Content-Type header is sent only when the call names one, so a bodiless GET carries none.
  if (!call.content_type.empty()) request.headers.emplace_back("Content-Type", std::move(call.content_type));
  http::Response response = co_await client.fetch(std::move(request));
  // Redirects are not followed, so a 3xx reply also ends here as an error.
  if (response.status < 200 || response.status >= 300) raise_api_error(response.status, response.body);
  co_return response;
}

}  // namespace detail
}  // namespace vexo::google
