// Holds every thread of vexo_core's worker pool in a job of its own until the
// gate opens, so that a job queued meanwhile waits for a pool thread; no
// sleeps, no timing:
//
//   vexo_testing::WorkerPoolGate gate;
//   gate.wait_full();                 // every pool thread is held now
//   ... queue a call, cancel it ...
//   gate.open();
//   vexo_testing::drain_worker_pool(); // every job queued before has been taken and has ended
//
// CancellableCall starts an awaited call on a loop of its own up to its first
// wait (at construction, or by start() for a test that hands the call's loop
// or signal on first) and holds the signal that cancels it: `loop.poll()` then runs what is
// ready without waiting, `loop.run()` runs the call to its end.
//
// cancel_while_queued() does the whole round for one call: the pool held
// full, the call queued and cancelled there, then the pool opened and drained.
//
// `on_full` (optional) runs on the pool thread that starts the last held job:
// for a test whose call is itself on the pool when the gate is made, it says
// that the call's thread has come back to the pool.
// Header only; link vexo_core_concurrency.
#pragma once

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/vexo_core/concurrency.h"

namespace vexo_testing {

class WorkerPoolGate {
 public:
  explicit WorkerPoolGate(std::function<void()> on_full = {}) : state_(std::make_shared<State>()) {
    state_->threads = vexo_core::worker_pool_threads();
    state_->on_full = std::move(on_full);
    for (std::size_t i = 0; i < state_->threads; ++i)
      asio::post(vexo_core::worker_pool(), [state = state_] { state->hold(); });
  }
  ~WorkerPoolGate() { open(); }
  WorkerPoolGate(const WorkerPoolGate&) = delete;
  WorkerPoolGate& operator=(const WorkerPoolGate&) = delete;

  // Returns once every pool thread is held.
  void wait_full() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->held == state_->threads; });
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->opened = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t threads = 0;
    std::size_t held = 0;
    bool opened = false;
    std::function<void()> on_full;

    void hold() {
      std::function<void()> full;
      std::unique_lock lock(mutex);
      if (++held == threads) full = std::move(on_full);
      changed.notify_all();
      if (full) {
        lock.unlock();
        full();
        lock.lock();
      }
      changed.wait(lock, [&] { return opened; });
    }
  };
  std::shared_ptr<State> state_;
};

// Returns once every pool thread has reached a job posted now: the pool takes
// jobs in order, so every job queued before has been taken and has ended.
inline void drain_worker_pool() {
  const std::size_t threads = vexo_core::worker_pool_threads();
  auto met = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads + 1));
  for (std::size_t i = 0; i < threads; ++i) asio::post(vexo_core::worker_pool(), [met] { met->arrive_and_wait(); });
  met->arrive_and_wait();
}

struct CancellableCall {
  asio::io_context loop{1};
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool done = false;

  CancellableCall() = default;
  template <class T>
  explicit CancellableCall(asio::awaitable<T> call) {
    start(std::move(call));
  }
  template <class T>
  void start(asio::awaitable<T> call) {
    asio::co_spawn(loop, std::move(call),
                   asio::bind_cancellation_slot(cancel.slot(), [this](std::exception_ptr e, auto&&...) {
                     outcome = e;
                     done = true;
                   }));
    loop.poll();
  }
  CancellableCall(const CancellableCall&) = delete;
  CancellableCall& operator=(const CancellableCall&) = delete;
};

struct QueuedCancellation {
  bool ended_while_pool_full = false;  // before any pool thread was free
  std::exception_ptr outcome;          // null when the call ended without an error
};

// Starts `call` while every pool thread is held, so that its job waits for
// one, and cancels it there; then opens the pool and drains it: every job
// queued meanwhile has been taken and has ended when this returns.
template <class T>
QueuedCancellation cancel_while_queued(asio::awaitable<T> call) {
  WorkerPoolGate gate;
  gate.wait_full();
  CancellableCall queued(std::move(call));
  queued.cancel.emit(asio::cancellation_type::terminal);
  queued.loop.poll();
  QueuedCancellation out{.ended_while_pool_full = queued.done, .outcome = nullptr};
  gate.open();
  queued.loop.run();
  drain_worker_pool();
  out.outcome = queued.outcome;
  return out;
}

}  // namespace vexo_testing
