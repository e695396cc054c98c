#include "platform/vexo_core/concurrency.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "platform/vexo_core/exceptions.h"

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
    std::future<int> result;
    {
      asio::io_context loop;
      auto main = [&]() -> asio::awaitable<int> {
        auto pending = job(i);
        co_return co_await std::move(pending);
      };
      result = asio::co_spawn(loop, main(), asio::use_future);
      while (result.wait_for(0s) != std::future_status::ready) loop.run_one_for(50ms);
    }
    ASSERT_EQ(result.get(), i + 1);
  }
}

}  // namespace
}  // namespace vexo_core
