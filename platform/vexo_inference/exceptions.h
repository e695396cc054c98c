// Errors of the model invokers. Every class derives from BaseInvokerError,
// which belongs to the core error family (vexo_core::BaseError). The error's
// message (what()) starts with the tag of the invoker that raised it:
//
//   try { co_await invoker->invoke(messages); }
//   catch (const vexo_inference::ProviderAuthError& e) {
//     e.message();   // "[GoogleLMInvoker] The provider rejected the credentials (HTTP 401)."
//     e.detail();    // the same without the tag
//     e.cause();     // the transport error or reply that caused it, when any
//   }
//
// Messages and debug_info never hold credentials.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_core/exceptions.h"

namespace vexo_inference {

class BaseInvokerError : public vexo_core::BaseError {
 public:
  // `invoker` is the class name of the raising invoker ("OpenAIChatCompletionsLMInvoker").
  BaseInvokerError(std::string invoker, std::string detail,
                   std::optional<long> status_code = std::nullopt);
  std::string type_name() const override { return "BaseInvokerError"; }

  const std::string& invoker() const noexcept { return invoker_; }
  const std::string& detail() const noexcept { return detail_; }
  // The HTTP status of the provider's reply, when there was one.
  const std::optional<long>& status_code() const noexcept { return status_code_; }

 private:
  std::string invoker_;
  std::string detail_;
  std::optional<long> status_code_;
};

#define VEXO_INFERENCE_INVOKER_ERROR(NAME)                                 \
  class NAME : public BaseInvokerError {                                   \
   public:                                                                 \
    using BaseInvokerError::BaseInvokerError;                              \
    std::string type_name() const override { return #NAME; }               \
  }

// The attempt ran out of time (whole request, connect or a stalled reply).
VEXO_INFERENCE_INVOKER_ERROR(APITimeoutError);
// The provider could not be reached (connection or TLS failure).
VEXO_INFERENCE_INVOKER_ERROR(APIConnectionError);
// The credentials were refused (HTTP 401, 403) or cannot be used.
VEXO_INFERENCE_INVOKER_ERROR(ProviderAuthError);
// HTTP 429.
VEXO_INFERENCE_INVOKER_ERROR(ProviderRateLimitError);
// HTTP 503 (and 529): the provider is overloaded.
VEXO_INFERENCE_INVOKER_ERROR(ProviderOverloadedError);
// HTTP 500, 502, 504 and other server failures.
VEXO_INFERENCE_INVOKER_ERROR(ProviderInternalError);
// HTTP 409.
VEXO_INFERENCE_INVOKER_ERROR(ProviderConflictError);
// HTTP 400, 422: the provider refused the request's arguments.
VEXO_INFERENCE_INVOKER_ERROR(ProviderInvalidArgsError);
// The request exceeded the model's context (token) limit. Not a
// ProviderInvalidArgsError, so handlers can tell the two apart.
VEXO_INFERENCE_INVOKER_ERROR(ContextOverflowError);
// HTTP 404: the model (or its endpoint) does not exist.
VEXO_INFERENCE_INVOKER_ERROR(ModelNotFoundError);
// The reply held no output text.
VEXO_INFERENCE_INVOKER_ERROR(MissingOutputItemError);
// The invoker or provider does not support the media or operation asked for.
VEXO_INFERENCE_INVOKER_ERROR(OperationUnsupportedError);
// A reply that cannot be read (its cause is the parse error).
VEXO_INFERENCE_INVOKER_ERROR(InvokerRuntimeError);

#undef VEXO_INFERENCE_INVOKER_ERROR

// The cause of an InvokerRuntimeError for a reply that is not the JSON it
// should be. A ValueError kind, outside the core family.
class JSONDecodeError : public vexo::ValueError {
 public:
  using vexo::ValueError::ValueError;
  std::string type_name() const override { return "JSONDecodeError"; }
};

// Whether a failed attempt is worth another: APITimeoutError,
// APIConnectionError, ProviderRateLimitError, ProviderOverloadedError and
// ProviderInternalError are; everything else (cancellation included) is not.
bool is_transient_invoker_error(const std::exception_ptr& error);

}  // namespace vexo_inference
