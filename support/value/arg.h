// A three-state argument: not given, given as none, or given a value. For
// overrides where "leave the setting alone" and "clear the setting" differ.
//
//   void configure(vexo::Arg<std::string> language = {});
//   configure();                 // unset: keep the current language
//   configure(nullptr);          // null: no language
//   configure("en");             // a value
//
//   vexo::Arg<int> a = ...;
//   if (a.is_unset()) ...; else if (a.is_null()) ...; else use(*a);
//
// `Arg<T>` needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace vexo {

template <class T>
class Arg {
 public:
  // Unset.
  constexpr Arg() = default;
  // Given as none.
  constexpr Arg(std::nullptr_t) : state_(Null{}) {}
  // Given a value.
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, std::nullptr_t> &&
                                 !std::is_same_v<std::decay_t<U>, Arg>,
                             int> = 0>
  constexpr Arg(U&& value) : state_(std::in_place_index<2>, std::forward<U>(value)) {}

  static constexpr Arg unset() { return Arg(); }
  static constexpr Arg null() { return Arg(nullptr); }

  constexpr bool is_unset() const { return state_.index() == 0; }
  constexpr bool is_null() const { return state_.index() == 1; }
  // Given, as none or as a value.
  constexpr bool is_set() const { return !is_unset(); }
  constexpr bool has_value() const { return state_.index() == 2; }

  // Throws std::logic_error when there is no value.
  constexpr const T& value() const {
    if (!has_value()) throw std::logic_error("vexo::Arg holds no value");
    return std::get<2>(state_);
  }
  constexpr T& value() {
    if (!has_value()) throw std::logic_error("vexo::Arg holds no value");
    return std::get<2>(state_);
  }
  constexpr const T& operator*() const { return value(); }
  constexpr T& operator*() { return value(); }
  constexpr const T* operator->() const { return &value(); }
  // The value, or `fallback` when unset or null.
  template <class U>
  constexpr T value_or(U&& fallback) const {
    return has_value() ? std::get<2>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  friend constexpr bool operator==(const Arg& a, const Arg& b) { return a.state_ == b.state_; }

 private:
  struct Unset {
    friend constexpr bool operator==(Unset, Unset) { return true; }
  };
  struct Null {
    friend constexpr bool operator==(Null, Null) { return true; }
  };
  std::variant<Unset, Null, T> state_;
};

}  // namespace vexo
