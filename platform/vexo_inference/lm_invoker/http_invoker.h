// Shared parts of the HTTP invokers (for their .cc files only): sending one
// attempt over the HTTP layer, turning transfer failures and error replies
// into invoker errors, media encoding and base-URL settings.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include <nlohmann/json_fwd.hpp>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"
#include "support/http/http.h"

namespace vexo_inference::detail {

// Largest reply body accepted from a provider.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;

// What a provider's error reply says.
struct ProviderError {
  std::string message;  // the provider's text, never holding the secret
  std::string code;     // e.g. "context_length_exceeded", "INVALID_ARGUMENT"
  // The provider says the credentials are at fault whatever the status.
  bool credentials_rejected = false;
};

// Reads {"error": {"message", "code"|"status"|"type"}}, {"error": "..."},
// {"message": "..."} or {"detail": "..."}; anything else gives an empty
// record. Every occurrence of `secret` is replaced and the text is cut to a
// few hundred characters.
ProviderError read_provider_error(std::string_view body, const std::string& secret);

// Replaces every occurrence of `secret` (when not empty) by "[REDACTED]".
std::string scrub(std::string text, const std::string& secret);

// Whether a refusal says that the context or token limit was exceeded.
bool says_context_overflow(const ProviderError& error);

// Sends `request` (redirects never followed: requests carry credentials)
// with the per-attempt `timeout`. Transfer failures raise APITimeoutError,
// APIConnectionError or BaseInvokerError with the transfer error as cause.
asio::awaitable<vexo::http::Response> send(const std::string& invoker,
                                           vexo::http::Client& client,
                                           vexo::http::Request request,
                                           std::chrono::milliseconds timeout);

// Rethrows `error` as an invoker error when it is a transfer failure of the
// HTTP layer (cancellation and other errors are rethrown unchanged).
[[noreturn]] void raise_transfer_error(const std::string& invoker, std::exception_ptr error,
                                       std::chrono::milliseconds timeout);

// Raises the invoker error for a reply whose status is not 2xx: 401/403
// ProviderAuthError; 400/413/422 ContextOverflowError or
// ProviderInvalidArgsError; 404 ModelNotFoundError; 408 APITimeoutError;
// 409 ProviderConflictError; 429 ProviderRateLimitError; 503/529
// ProviderOverloadedError; other 5xx ProviderInternalError; 3xx and the
// rest BaseInvokerError. The cause is the HTTP layer's HttpStatusError.
[[noreturn]] void raise_status_error(const std::string& invoker, long status,
                                     const ProviderError& error);

// Raises InvokerRuntimeError for a 2xx reply that cannot be read, with a
// JSONDecodeError describing the fault as cause.
[[noreturn]] void raise_unreadable_reply(const std::string& invoker, std::string_view what);

// "input_tokens" and "output_tokens" from the integer members `input_key`
// and `output_key` of the reply's object member `usage_key` (those present).
vexo::Map read_token_usage(const nlohmann::ordered_json& reply, const char* usage_key,
                           const char* input_key, const char* output_key);

// Standard base64 of `data`.
std::string base64(std::string_view data);

// Media of a request body, written into the serialized JSON as base64 in one
// pass instead of going through the JSON serializer (which would copy and
// scan it several times): the body is built with placeholders, dumped, then
// spliced. Placeholders carry a random nonce, so no text of the request can
// mimic one. `data` must outlive splice().
class MediaSplicer {
 public:
  MediaSplicer();
  // A JSON string value that stands for `prefix` followed by base64(data).
  std::string placeholder(std::string prefix, std::string_view data);
  // `dumped` with every placeholder replaced by its text.
  std::string splice(const std::string& dumped) const;

 private:
  struct Item {
    std::string token;
    std::string prefix;
    std::string_view data;
  };
  std::string nonce_;
  std::vector<Item> items_;
};
// "data:<mime>;base64,<data>".
std::string data_uri(const Attachment& attachment);
// Whether the attachment has a MIME type a provider can be told about.
bool has_known_media_type(const Attachment& attachment);

// The first non-empty of `configured`, the environment variable `env_name`
// (when not null) and `fallback`, without trailing "/". Throws
// vexo_core::ValueError unless it is an http or https URL.
std::string resolve_base_url(std::string_view configured, const char* env_name,
                             std::string_view fallback);
// The environment variable's value, or nullopt when unset or empty.
std::optional<std::string> env_text(const char* name);

}  // namespace vexo_inference::detail
