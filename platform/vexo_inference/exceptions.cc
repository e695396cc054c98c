/*
 * Builds the tagged invoker error message and sorts failures into retryable and final ones.
 */
#include "platform/vexo_inference/exceptions.h"

#include <utility>

namespace vexo_inference {

BaseInvokerError::BaseInvokerError(std::string invoker, std::string detail,
                                   std::optional<long> status_code)
    : vexo_core::BaseError("[" + invoker + "] " + detail),
      invoker_(std::move(invoker)),
      detail_(std::move(detail)),
      status_code_(status_code) {
  debug_info.set("invoker", invoker_);
  // The status code enters debug_info only when a reply carried one.
  if (status_code_) debug_info.set("status_code", *status_code_);
}

bool is_transient_invoker_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const APITimeoutError&) {
    return true;
  } catch (const APIConnectionError&) {
    return true;
  } catch (const ProviderRateLimitError&) {
    return true;
  } catch (const ProviderOverloadedError&) {
    return true;
  } catch (const ProviderInternalError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vexo_inference
