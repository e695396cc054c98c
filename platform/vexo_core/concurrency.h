// Bridges between blocking code and coroutines on asio executors.
//
//   // A blocking form of an awaitable operation:
//   auto read = vexo_core::syncify(&fetch);        // fetch(...) -> asio::awaitable<T>
//   T value = read("s3://bucket/key");              // blocks until fetch completes
//
//   // An awaitable form of a blocking function:
//   auto decode = vexo_core::asyncify(&decode_image);
//   Image img = co_await decode(bytes);              // runs on the worker pool
//
// `syncify` runs the operation to completion on a private io_context on a
// worker thread of its own, so it works the same whether or not the calling
// thread is running an event loop: the caller's loop is never re-entered and
// never asked to run the operation (which would deadlock while the caller
// blocks it). The result is returned, or the operation's error rethrown.
//
// `asyncify` runs the blocking call on one shared worker pool, made on first
// use, and resumes the awaiting coroutine on its own executor with the result
// or the error (through `run_on_worker_pool`, which is also the bridge for
// blocking work that needs more than a function call, such as a cancellation
// hook). A call cancelled while its job still waits for a pool thread ends in
// the cancellation at once, and the job is never run.
//
// An empty callable, job or awaitable (a null function pointer, an empty
// std::function, a moved-from awaitable) is refused where it is handed in,
// with vexo_core::ValueError, before any work.
//
// Include this header only from .cc files: it brings in asio.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/vexo_core/empty_callable.h"

namespace vexo_core {

namespace detail {

// Runs `start` (which co_spawns work onto the given context) and then the
// context until it has no more work, on a new thread; returns when it is done.
void run_private_context(const std::function<void(asio::io_context&)>& start);

// Throws the ValueError of an empty `what` handed to `entry`.
[[noreturn]] void refuse_empty(const char* entry, const char* what);

template <class A>
struct awaitable_value;
template <class T>
struct awaitable_value<asio::awaitable<T>> {
  using type = T;
};

}  // namespace detail

// The pool that asyncify runs blocking work on (made on first use; its size
// follows the number of processors).
asio::thread_pool& worker_pool();
// The number of threads of worker_pool().
std::size_t worker_pool_threads();

// Runs one awaitable to completion on a private io_context on a worker thread
// and returns its result (or rethrows its error).
template <class T>
T run_blocking(asio::awaitable<T> operation) {
  if (!operation.valid()) detail::refuse_empty("run_blocking", "awaitable");
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  detail::run_private_context([&](asio::io_context& context) {
    if constexpr (std::is_void_v<T>) {
      asio::co_spawn(context, std::move(operation), [&](std::exception_ptr e) {
        error = e;
        result.emplace(true);
      });
    } else {
      asio::co_spawn(context, std::move(operation), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
      });
    }
  });
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A blocking callable with the same arguments as `operation`, a callable that
// returns asio::awaitable<T>. Arguments are passed by reference and stay alive
// until the operation has completed.
template <class F>
auto syncify(F operation) {
  if (detail::is_empty_callable(operation)) detail::refuse_empty("syncify", "callable");
  return [operation = std::move(operation)](auto&&... args) {
    return run_blocking(std::invoke(operation, std::forward<decltype(args)>(args)...));
  };
}

// Runs `job` on the worker pool and resumes the awaiting coroutine on its own
// executor once the job has returned; `job` keeps its own result and error
// (it must not throw). A cancellation of the awaiting coroutine that comes
// while the job still waits for a pool thread ends the call at once in
// asio's operation_aborted: the job is released unrun, and the pool skips it
// when it gets there. While the job runs, a terminal cancellation calls
// `on_cancel` (if given) on the emitting thread; the job still runs to its
// end, so `on_cancel` is how it is told to stop. An empty `job` is refused
// with ValueError when the call is made.
// Everything of the call, the job and `on_cancel` included, is released
// before the coroutine resumes, and the pool thread holds nothing that refers
// to the awaiting coroutine's executor once it has handed the completion over:
// a caller may destroy its io_context as soon as the result is there.
asio::awaitable<void> run_on_worker_pool(std::function<void()> job, std::function<void()> on_cancel = {});

namespace detail {

// The job of asyncify: `function`, `args` and the result live in this
// coroutine's frame until the pool has run the call.
template <class R, class F, class... Args>
asio::awaitable<R> run_on_pool(F function, Args... args) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::function<void()> job = [&] {
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(function, args...);
        result.emplace(true);
      } else {
        result.emplace(std::invoke(function, args...));
      }
    } catch (...) {
      error = std::current_exception();
    }
  };
  // Named before the co_await: g++ 12 mishandles temporaries inside one.
  asio::awaitable<void> pending = run_on_worker_pool(std::move(job));
  co_await std::move(pending);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace detail

// An awaitable callable with the same arguments as the blocking `function`;
// the arguments are copied into the job.
template <class F>
auto asyncify(F function) {
  if (detail::is_empty_callable(function)) detail::refuse_empty("asyncify", "callable");
  return [function = std::move(function)](auto... args) {
    using R = std::invoke_result_t<const F&, decltype(args)&...>;
    return detail::run_on_pool<R>(function, std::move(args)...);
  };
}

}  // namespace vexo_core
