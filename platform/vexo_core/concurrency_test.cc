#include "platform/vexo_core/concurrency.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/vexo_core/exceptions.h"
#include "testing/worker_pool_gate.h"

namespace vexo_core {
namespace {

// Waits on a timer of its own executor, then answers its argument doubled.
asio::awaitable<int> slow_double(const int& x) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
  co_await timer.async_wait(asio::use_awaitable);
  if (x < 0) throw ValueError("negative");
  co_return 2 * x;
}

asio::awaitable<void> nothing(std::thread::id* ran_on) {
  *ran_on = std::this_thread::get_id();
  co_return;
}

TEST(SyncifyTest, ReturnsTheResultOrRethrows) {
  auto blocking = syncify(&slow_double);
  EXPECT_EQ(blocking(21), 42);
  EXPECT_THROW(blocking(-1), ValueError);
  std::thread::id ran_on;
  syncify (&nothing)(&ran_on);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SyncifyTest, CompletesInsideARunningEventLoop) {
  // The caller's loop has one thread, which blocks in the call: the operation
  // must finish without it.
  asio::io_context loop(1);
  auto outer = [&]() -> asio::awaitable<int> { co_return syncify (&slow_double)(5); };
  std::future<int> result = asio::co_spawn(loop, outer(), asio::use_future);
  loop.run();
  EXPECT_EQ(result.get(), 10);
}

TEST(AsyncifyTest, RunsOnThePoolAndResumesOnTheCaller) {
  asio::io_context loop(1);
  std::thread::id loop_thread, job_thread, resumed_on;
  auto job = asyncify([&](int x) {
    job_thread = std::this_thread::get_id();
    if (x < 0) throw TypeError("bad");
    return std::to_string(x);
  });
  auto main = [&]() -> asio::awaitable<std::string> {
    loop_thread = std::this_thread::get_id();
    std::string text = co_await job(7);
    resumed_on = std::this_thread::get_id();
    bool threw = false;
    try {
      co_await job(-1);
    } catch (const TypeError&) {
      threw = true;
    }
    co_return threw ? text : "no error";
  };
  std::future<std::string> result = asio::co_spawn(loop, main(), asio::use_future);
  loop.run();
  EXPECT_EQ(result.get(), "7");
  EXPECT_NE(job_thread, loop_thread);
  EXPECT_EQ(resumed_on, loop_thread);
}

// The caller's loop runs only until the result is there and is destroyed right
// after: by then the pool thread must hold nothing that refers to it (a work
// count or an executor of it), or it touches a destroyed io_context.
TEST(AsyncifyTest, TheCallerMayDestroyItsLoopOnceTheResultIsThere) {
  using namespace std::chrono_literals;
  auto job = asyncify([](int x) { return x + 1; });
  for (int i = 0; i < 300; ++i) {
    // On the heap, so that a later touch of it is a use of freed memory.
    auto loop = std::make_unique<asio::io_context>();
    auto main = [&]() -> asio::awaitable<int> {
      auto pending = job(i);
      co_return co_await std::move(pending);
    };
    std::future<int> result = asio::co_spawn(*loop, main(), asio::use_future);
    while (result.wait_for(0s) != std::future_status::ready) loop->run_one_for(50ms);
    loop.reset();
    ASSERT_EQ(result.get(), i + 1);
  }
}

// The pool is full: the call's job waits for a thread. Cancelled there, the
// call ends at once (before any pool thread is free) and its job never runs,
// also once the pool gets to it.
TEST(WorkerPoolTest, ACallCancelledWhileItsJobIsQueuedEndsAtOnceAndNeverRunsIt) {
  struct Case {
    const char* label;
    std::function<asio::awaitable<void>(std::atomic<int>& ran, std::atomic<int>& told)> call;
  } cases[] = {
      {"asyncify",
       [](std::atomic<int>& ran, std::atomic<int>&) {
         auto job = asyncify([&ran] { ++ran; });
         return job();
       }},
      {"run_on_worker_pool", [](std::atomic<int>& ran, std::atomic<int>&) { return run_on_worker_pool([&ran] { ++ran; }); }},
      {"run_on_worker_pool with on_cancel",
       [](std::atomic<int>& ran, std::atomic<int>& told) {
         return run_on_worker_pool([&ran] { ++ran; }, [&told] { ++told; });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<int> ran{0}, told{0};
    const auto cancelled = vexo_testing::cancel_while_queued(c.call(ran, told));
    EXPECT_TRUE(cancelled.ended_while_pool_full) << "the call waited for a pool thread";
    EXPECT_TRUE(is_cancellation(cancelled.outcome));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(told, 0);  // nothing ran that needed telling
  }
}

// A running job is told through on_cancel and still runs to its end; the call
// waits for it and ends with what the job did.
TEST(WorkerPoolTest, ACancelledRunningJobIsToldAndAwaited) {
  std::promise<void> started, release;
  std::atomic<int> told{0};
  bool finished = false;
  std::shared_future<void> released = release.get_future().share();
  vexo_testing::CancellableCall call(run_on_worker_pool(
      [&] {
        started.set_value();
        released.wait();
        finished = true;
      },
      [&told] { ++told; }));
  started.get_future().wait();
  call.cancel.emit(asio::cancellation_type::terminal);
  EXPECT_EQ(told, 1);
  call.loop.poll();
  EXPECT_FALSE(call.done);
  release.set_value();
  call.loop.run();
  ASSERT_TRUE(call.done);
  EXPECT_FALSE(call.outcome);
  EXPECT_TRUE(finished);
}

// An empty callable, job or awaitable is refused where it is handed in; an
// empty on_cancel is allowed.
TEST(WorkerPoolTest, EmptyCallablesAreRefusedAtTheEntry) {
  struct Case {
    const char* label;
    std::function<void()> entry;
    const char* message;
  } cases[] = {
      {"run_on_worker_pool", [] { (void)run_on_worker_pool(std::function<void()>{}, [] {}); },
       "run_on_worker_pool() cannot run an empty job."},
      {"asyncify std::function", [] { (void)asyncify(std::function<int(int)>{}); },
       "asyncify() cannot run an empty callable."},
      {"asyncify function pointer", [] { (void)asyncify(static_cast<int (*)(int)>(nullptr)); },
       "asyncify() cannot run an empty callable."},
      {"syncify", [] { (void)syncify(std::function<asio::awaitable<int>()>{}); },
       "syncify() cannot run an empty callable."},
      {"run_blocking", [] { run_blocking(asio::awaitable<int>{}); }, "run_blocking() cannot run an empty awaitable."},
      {"syncify of an empty awaitable", [] { syncify([] { return asio::awaitable<int>{}; })(); },
       "run_blocking() cannot run an empty awaitable."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.entry();
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // No on_cancel is the plain form.
  std::atomic<int> ran{0};
  run_blocking(run_on_worker_pool([&ran] { ++ran; }, {}));
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vexo_core
