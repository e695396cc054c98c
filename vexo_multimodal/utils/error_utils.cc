/*
 * Sorts a caught failure: core-family errors, cancellation and non-std exceptions are rethrown
 * unchanged, and any other std::exception is returned for conversion.
 */
#include "vexo_multimodal/utils/error_utils.h"

namespace vexo_multimodal::utils::detail {

const std::exception& foreign_failure(const std::exception_ptr& failure) {
  const std::exception* error = vexo_core::std_exception(failure);
  if (!error || dynamic_cast<const vexo_core::BaseError*>(error) ||
      vexo_core::is_cancellation(failure)) {
    std::rethrow_exception(failure);
  }
  return *error;
}

void rethrow_with_cause(const std::exception_ptr& error, const std::exception_ptr& cause) {
  // Only a vexo_core::Exception can carry a cause; any other error is rethrown as it is.
  if (auto* own = const_cast<vexo_core::Exception*>(
          dynamic_cast<const vexo_core::Exception*>(vexo_core::std_exception(error)))) {
    own->set_cause(cause);
  }
  std::rethrow_exception(error);
}

}  // namespace vexo_multimodal::utils::detail
