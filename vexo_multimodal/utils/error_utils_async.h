// The guard of error_utils.h for asio coroutines.
//
//   asio::awaitable<Frames> sample() {
//     co_return co_await wrap_non_vexo_errors(to_operation_error, run_pipeline());
//   }
//
// Cancellation (operation_aborted) passes untouched. The failure is kept as an
// exception_ptr and translated after the handler, never inside it.
#pragma once

#include <asio/awaitable.hpp>
#include <exception>
#include <type_traits>
#include <utility>

#include "vexo_multimodal/utils/error_utils.h"

namespace vexo_multimodal::utils {

// Awaits `block` under the guard and returns its result. An empty `block`
// raises vexo_core::ValueError, unguarded.
template <class Conv, class T>
asio::awaitable<T> wrap_non_vexo_errors(Conv to_vexo_error, asio::awaitable<T> block) {
  if (!block.valid()) throw vexo_core::ValueError("wrap_non_vexo_errors() needs an awaitable to guard.");
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(block);
      co_return;
    } else {
      co_return co_await std::move(block);
    }
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  detail::raise_converted(failure, to_vexo_error);
}

}  // namespace vexo_multimodal::utils
