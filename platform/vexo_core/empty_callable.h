// Whether a callable handed to an entry is empty: the one test that the
// entries taking a function (asyncify, syncify, deprecated) refuse with.
//
//   if (vexo_core::detail::is_empty_callable(f)) throw vexo_core::ValueError("…");
#pragma once

#include <functional>
#include <type_traits>

namespace vexo_core::detail {

template <class F>
struct is_std_function : std::false_type {};
template <class Signature>
struct is_std_function<std::function<Signature>> : std::true_type {};

// Whether `f` is a callable that can be empty and is (a null pointer, an empty
// std::function); other callables (lambdas, function objects) never are.
template <class F>
bool is_empty_callable(const F& f) {
  if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>) {
    return f == nullptr;
  } else if constexpr (is_std_function<F>::value) {
    return !f;
  } else {
    return false;
  }
}

}  // namespace vexo_core::detail
