#include "platform/vexo_core/concurrency.h"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/error.hpp>
#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/vexo_core/exceptions.h"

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

void refuse_empty(const char* entry, const char* what) {
  throw ValueError(std::string(entry) + "() cannot run an empty " + what + ".");
}

// One run_on_worker_pool call, shared by the pool's task, the cancellation
// slot and the completion. The job is taken by whichever comes first: the
// pool thread runs it, or a cancellation while it is still queued releases it
// unrun and completes the call at once; the pool's task then finds nothing to
// do. The completion (the handler and the tracked executor that keeps the
// caller's io_context running) is taken out under the same lock, so exactly
// one of the two hands it over.
template <class Handler, class Work>
class PoolCall {
 public:
  PoolCall(Handler handler, Work work, std::function<void()> job, bool hooked)
      : job_(std::move(job)), completion_(Completion{std::move(handler), std::move(work)}), hooked_(hooked) {}

  // On a pool thread.
  void run() {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (phase_ != Phase::queued) return;
      phase_ = Phase::running;
      job = std::move(job_);
    }
    job();
    job = nullptr;
    complete({});
  }

  // On the emitting thread of a cancellation: a queued job is dropped and
  // the call completes now; a running one is told through `on_cancel`.
  void cancel(asio::cancellation_type_t type, const std::function<void()>& on_cancel) {
    std::function<void()> unrun;
    bool dropped = false;
    bool tell_running = false;
    {
      std::lock_guard lock(mutex_);
      if (phase_ == Phase::queued) {
        phase_ = Phase::done;
        unrun = std::move(job_);
        dropped = true;
      } else if (phase_ == Phase::running) {
        tell_running = (type & asio::cancellation_type::terminal) != asio::cancellation_type::none;
      }
    }
    if (dropped) {
      unrun = nullptr;
      complete(asio::error::operation_aborted);
    } else if (tell_running && on_cancel) {
      on_cancel();
    }
  }

 private:
  enum class Phase { queued, running, done };
  struct Completion {
    Handler handler;
    std::optional<Work> work;
  };

  // Posts the completion through an untracked copy of the caller's executor;
  // the tracked one travels with it and is released on the caller's thread.
  void complete(std::error_code ec) {
    Completion completion = take_completion();
    const auto target = asio::prefer(*completion.work, asio::execution::outstanding_work.untracked);
    asio::post(target, [completion = std::move(completion), ec, hooked = hooked_]() mutable {
      if (hooked) asio::get_associated_cancellation_slot(completion.handler).clear();
      completion.work.reset();
      std::move(completion.handler)(ec);
    });
  }

  Completion take_completion() {
    std::lock_guard lock(mutex_);
    phase_ = Phase::done;
    Completion out = std::move(*completion_);
    completion_.reset();
    return out;
  }

  std::mutex mutex_;
  Phase phase_ = Phase::queued;
  std::function<void()> job_;
  std::optional<Completion> completion_;
  const bool hooked_;
};

// Starts run_on_worker_pool. The awaiting coroutine's executor is held with
// outstanding work from here until it resumes, so its io_context's run() does
// not return meanwhile. Once the completion is handed over, the pool thread
// keeps nothing of the caller: the call's state then holds neither the
// handler nor the executor.
struct PoolJobInitiation {
  template <class Handler>
  void operator()(Handler handler, std::function<void()> job, std::function<void()> on_cancel) const {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    using Call = PoolCall<Handler, decltype(work)>;
    const bool hooked = slot.is_connected();
    auto call = std::make_shared<Call>(std::move(handler), std::move(work), std::move(job), hooked);
    if (hooked) {
      slot.assign([call, on_cancel = std::move(on_cancel)](asio::cancellation_type_t type) {
        call->cancel(type, on_cancel);
      });
    }
    asio::post(worker_pool(), [call = std::move(call)] { call->run(); });
  }
};

}  // namespace detail

asio::awaitable<void> run_on_worker_pool(std::function<void()> job, std::function<void()> on_cancel) {
  if (!job) detail::refuse_empty("run_on_worker_pool", "job");
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(detail::PoolJobInitiation{}, asio::use_awaitable,
                                                                      std::move(job), std::move(on_cancel));
}

std::size_t worker_pool_threads() {
  static const std::size_t threads = std::min<std::size_t>(32, std::max(1u, std::thread::hardware_concurrency()) + 4);
  return threads;
}

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(worker_pool_threads());
  return pool;
}

}  // namespace vexo_core
