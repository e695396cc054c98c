// Runs an awaitable to its end on a private io_context, for tests:
//
//   auto response = vexo::testing::run(client.fetch(std::move(request)));
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace vexo::testing {

template <class T>
T run(asio::awaitable<T> awaitable) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(awaitable), asio::use_future);
  io.run();
  return future.get();
}

}  // namespace vexo::testing
