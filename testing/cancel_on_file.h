// Runs an awaitable on a private io_context and cancels it (terminal
// cancellation) once a marker file exists and is not empty: a child process
// has started and said so. Returns the operation's error, or null when it
// finished without one.
//
//   std::exception_ptr e = vexo::testing::run_and_cancel_on_file(
//       engine.convert(vexo::Value(url)), downloader.started_file());
//   EXPECT_TRUE(vexo_core::is_cancellation(e));
//
// `at_marker` runs just before the cancellation (checks of the state the
// operation is in; the operation resumes only after the cancellation).
// run_and_cancel_when() does the same once any condition holds.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace vexo::testing {

template <class T>
std::exception_ptr run_and_cancel_when(asio::awaitable<T> operation, const std::function<bool()>& ready,
                                       const std::function<void()>& at_ready = {}) {
  asio::io_context ctx;
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool done = false;
  auto finish = [&](std::exception_ptr e, auto&&...) {
    outcome = e;
    done = true;
  };
  asio::co_spawn(ctx, std::move(operation), asio::bind_cancellation_slot(cancel.slot(), finish));
  asio::steady_timer timer(ctx);
  std::function<void()> poll = [&] {
    if (done) return;
    if (ready()) {
      if (at_ready) at_ready();
      cancel.emit(asio::cancellation_type::terminal);
      return;
    }
    timer.expires_after(std::chrono::milliseconds(10));
    timer.async_wait([&](std::error_code) { poll(); });
  };
  poll();
  ctx.run();
  if (!done) throw std::logic_error("the operation did not complete");
  return outcome;
}

template <class T>
std::exception_ptr run_and_cancel_on_file(asio::awaitable<T> operation,
                                          const std::filesystem::path& marker,
                                          const std::function<void()>& at_marker = {}) {
  auto written = [&marker] {
    std::error_code ec;
    return std::filesystem::exists(marker, ec) && std::filesystem::file_size(marker, ec) > 0;
  };
  return run_and_cancel_when(std::move(operation), written, at_marker);
}

}  // namespace vexo::testing
