#include "platform/vexo_core/concurrency.h"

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

}  // namespace detail

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(
      std::min<std::size_t>(32, std::max(1u, std::thread::hardware_concurrency()) + 4));
  return pool;
}

}  // namespace vexo_core
