// Keeps failures inside the error taxonomy: a guarded block lets errors of the
// core family (every library error included) through as the very same object,
// lets cancellation and non-std exceptions (such as a thread's forced unwind)
// through untouched, and turns any other std::exception into the error that
// the caller's converter builds, with the caught exception as its cause.
//
//   auto frames = wrap_non_vexo_errors(
//       [](const std::exception& e) {
//         return MediaOperationFailedError({.task = "frame extraction",
//                                           .debug_info = exception_debug_info(e)});
//       },
//       [&] { return run_pipeline(); });
//
// The converter takes the caught `const std::exception&` (or, when it takes
// only that, the caught `std::exception_ptr`) and returns either an
// error object of a class derived from vexo_core::Exception (thrown as that
// class) or a std::exception_ptr (rethrown; when it holds a vexo_core::Exception
// its cause is set). It is called at most once, outside any handler, and its
// own failure propagates in place of both errors. For asio coroutines see
// error_utils_async.h.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::utils {
namespace detail {

// Rethrows `failure` unless it is a std::exception outside the core family
// that is not cancellation; returns that exception otherwise.
const std::exception& foreign_failure(const std::exception_ptr& failure);
// Sets `cause` on the vexo_core::Exception held by `error` (if it is one) and
// rethrows `error`.
[[noreturn]] void rethrow_with_cause(const std::exception_ptr& error,
                                     const std::exception_ptr& cause);

template <class Conv>
[[noreturn]] void raise_converted(const std::exception_ptr& failure, Conv& to_vexo_error) {
  const std::exception& foreign = foreign_failure(failure);
  auto converted = [&] {
    // A converter that needs the failure itself (to rethrow or chain it)
    // takes the exception_ptr.
    if constexpr (std::is_invocable_v<Conv&, const std::exception_ptr&> &&
                  !std::is_invocable_v<Conv&, const std::exception&>) {
      return to_vexo_error(failure);
    } else {
      return to_vexo_error(foreign);
    }
  }();
  using Converted = decltype(converted);
  if constexpr (std::is_same_v<Converted, std::exception_ptr>) {
    rethrow_with_cause(converted, failure);
  } else {
    static_assert(std::is_base_of_v<vexo_core::Exception, Converted>,
                  "the converter must return a vexo_core::Exception or a std::exception_ptr");
    converted.set_cause(failure);
    throw converted;
  }
}

}  // namespace detail

// Runs `block()` under the guard and returns its result.
template <class Conv, class F>
  requires std::invocable<F&>
std::invoke_result_t<F&> wrap_non_vexo_errors(Conv&& to_vexo_error, F&& block) {
  std::exception_ptr failure;
  try {
    return std::invoke(block);
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  detail::raise_converted(failure, to_vexo_error);
}

}  // namespace vexo_multimodal::utils
