// String enumerations: closed, ordered sets of members whose values are texts.
// A member compares and hashes equal to its value text, also across
// enumerations, and prints as its value (never its name), with streams and
// with fmt alike. The header needs nothing beyond the standard library.
//
//   class Modality final : public vexo::StrEnum<Modality> {
//    public:
//     static const Modality IMAGE, TEXT;
//     static std::span<const Modality> members();
//    private:
//     using StrEnum::StrEnum;
//     friend StrEnum;
//   };
//   inline constexpr Modality Modality::IMAGE{"IMAGE", "image"};
//   ...
//   Modality::IMAGE == "image";                  // true
//   Modality::from_value("text") == Modality::TEXT;
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexo {

// The type-erased part of every member: its name and value text.
class StrEnumMember {
 public:
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view value() const { return value_; }
  constexpr operator std::string_view() const { return value_; }
  std::string str() const { return std::string(value_); }

  friend constexpr bool operator==(const StrEnumMember& a, const StrEnumMember& b) {
    return a.value_ == b.value_;
  }
  friend constexpr bool operator==(const StrEnumMember& a, std::string_view b) {
    return a.value_ == b;
  }
  friend constexpr bool operator==(const StrEnumMember& a, const char* b) {
    return a.value_ == std::string_view(b);
  }
  friend bool operator==(const StrEnumMember& a, const std::string& b) { return a.value_ == b; }
  friend constexpr std::strong_ordering operator<=>(const StrEnumMember& a,
                                                    const StrEnumMember& b) {
    return a.value_.compare(b.value_) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& os, const StrEnumMember& m) {
    return os << m.value_;
  }
  // fmt prints a member as its value: found by argument-dependent lookup, and
  // older fmt releases use the conversion to std::string_view above.
  friend constexpr std::string_view format_as(const StrEnumMember& m) { return m.value_; }

 protected:
  constexpr StrEnumMember(std::string_view name, std::string_view value)
      : name_(name), value_(value) {}

 private:
  std::string_view name_;
  std::string_view value_;
};

template <class Derived>
class StrEnum : public StrEnumMember {
 public:
  // Members in declaration order.
  static std::span<const Derived> members() { return Derived::members(); }
  // The member whose value is exactly `value`.
  static std::optional<Derived> from_value(std::string_view value) {
    for (const Derived& m : Derived::members())
      if (m.value() == value) return m;
    return std::nullopt;
  }
  static std::optional<Derived> from_name(std::string_view name) {
    for (const Derived& m : Derived::members())
      if (m.name() == name) return m;
    return std::nullopt;
  }

 protected:
  using StrEnumMember::StrEnumMember;
};

// Hash of the value text, so members and plain texts land in the same bucket.
struct StrEnumHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace vexo

template <class T>
  requires std::is_base_of_v<vexo::StrEnumMember, T>
struct std::hash<T> {
  std::size_t operator()(const T& m) const { return std::hash<std::string_view>{}(m.value()); }
};
