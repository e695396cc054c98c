// The retry loop of the invokers (for their .cc files only): up to
// 1 + retry.max_retries attempts, with the settings' back-off between them,
// as long as `retryable` says a failure is worth another attempt.
// Cancellation always ends the loop.
//
//   co_return co_await detail::with_retries(retry_config(), is_transient_invoker_error,
//                                           [&]() { return invoke_attempt(messages); });
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"

namespace vexo_inference::detail {

// `attempt` returns an asio::awaitable<T>; `retryable` takes the
// std::exception_ptr of a failed attempt.
template <class Attempt, class Retryable>
auto with_retries(const vexo_core::RetryConfig& retry, Retryable retryable, Attempt attempt)
    -> std::invoke_result_t<Attempt&> {
  for (int n = 1;; ++n) {
    std::exception_ptr error;
    try {
      co_return co_await attempt();
    } catch (...) {
      error = std::current_exception();
    }
    if (vexo_core::is_cancellation(error) || n > retry.max_retries || !retryable(error))
      std::rethrow_exception(error);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, retry.delay_before_retry(n));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace vexo_inference::detail
