#include "platform/vexo_core/concurrency.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <algorithm>
#include <thread>

namespace vexo_core {
namespace detail {

void run_private_context(const std::function<void(asio::io_context&)>& start) {
  asio::io_context context(1);
  start(context);
  // A thread of its own: whatever the calling thread is running (an event
  // loop included) is neither re-entered nor needed for the work to finish.
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      context.run();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// Starts run_on_worker_pool. The awaiting coroutine's executor is held with
// outstanding work from here until it resumes, so its io_context's run() does
// not return meanwhile; that tracked copy travels with the completion and is
// released on the caller's own thread. The pool thread posts the completion
// through an untracked copy and keeps nothing of the caller once it has.
struct PoolJobInitiation {
  template <class Handler>
  void operator()(Handler handler, std::function<void()> job, std::function<void()> on_cancel) const {
    bool hooked = false;
    if (on_cancel) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) {
        slot.assign([on_cancel = std::move(on_cancel)](asio::cancellation_type_t type) {
          if ((type & asio::cancellation_type::terminal) != asio::cancellation_type::none) on_cancel();
        });
        hooked = true;
      }
    }
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(worker_pool(), [handler = std::move(handler), work = std::move(work), job = std::move(job),
                               hooked]() mutable {
      {
        std::function<void()> running = std::move(job);
        running();
      }
      const auto target = asio::prefer(work, asio::execution::outstanding_work.untracked);
      asio::post(target, [handler = std::move(handler), work = std::move(work), hooked]() mutable {
        if (hooked) asio::get_associated_cancellation_slot(handler).clear();
        work = decltype(work)();
        std::move(handler)();
      });
    });
  }
};

}  // namespace detail

asio::awaitable<void> run_on_worker_pool(std::function<void()> job, std::function<void()> on_cancel) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(detail::PoolJobInitiation{}, asio::use_awaitable,
                                                                      std::move(job), std::move(on_cancel));
}

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(
      std::min<std::size_t>(32, std::max(1u, std::thread::hardware_concurrency()) + 4));
  return pool;
}

}  // namespace vexo_core
