// String enumerations: closed, ordered sets of members whose values are texts.
// A member compares and hashes equal to its value text, also across
// enumerations, and prints as its value (never its name), with streams and
// with fmt alike. Its diagnostic form, repr(), names the enumeration's class,
// the member and the value: "<Modality.IMAGE: 'image'>"; strenum_list_repr()
// prints a sequence of members the way a Python list of them prints. The
// header needs nothing beyond the standard library.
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
//   Modality::IMAGE.repr();                      // "<Modality.IMAGE: 'image'>"
//   vexo::strenum_list_repr(Modality::members()) // "[<Modality.IMAGE: 'image'>, ...]"
//
// The class name in repr() is the enumeration's own unqualified C++ class
// name, taken from the compiler when the member is defined: enumerations
// declare nothing extra for it.
#pragma once

#include <array>

#include <compare>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vexo {

namespace detail {

// The compiler's text of this function, which spells the type T out:
//   g++:   "... strenum_signature() [with T = ns::Modality; ...]"
//   clang: "... strenum_signature() [T = ns::Modality]"
template <class T>
constexpr std::string_view strenum_signature() {
  return __PRETTY_FUNCTION__;
}

// T's unqualified class name, cut from strenum_signature<T>().
template <class T>
constexpr std::string_view strenum_class_name_view() {
  std::string_view s = strenum_signature<T>();
  const std::size_t start = s.find("T = ") + 4;
  s = s.substr(start, s.find_first_of(";]", start) - start);
  if (const std::size_t colon = s.rfind("::"); colon != std::string_view::npos)
    s = s.substr(colon + 2);
  return s;
}

// The name copied into storage of its own, so the view never points into the
// compiler's function text.
template <class T>
struct StrEnumClassName {
  static constexpr std::string_view raw = strenum_class_name_view<T>();
  static constexpr std::array<char, raw.size()> storage = [] {
    std::array<char, raw.size()> a{};
    for (std::size_t i = 0; i < raw.size(); ++i) a[i] = raw[i];
    return a;
  }();
  static constexpr std::string_view value{storage.data(), storage.size()};
};

// A text in single quotes, or in double quotes when it holds a single quote
// and no double quote, with backslashes and the chosen quote escaped (the
// quoting of a Python str repr for plain printable texts).
inline std::string strenum_quote(std::string_view text) {
  const bool use_double =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace detail

// The type-erased part of every member: its enumeration's class name, its
// name and its value text.
class StrEnumMember {
 public:
  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view value() const { return value_; }
  // The unqualified class name of the member's enumeration ("Modality").
  constexpr std::string_view class_name() const { return class_name_; }
  // The diagnostic form: "<Modality.IMAGE: 'image'>".
  std::string repr() const {
    std::string out = "<";
    out.append(class_name_).append(".").append(name_).append(": ");
    out += detail::strenum_quote(value_);
    out += ">";
    return out;
  }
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
  constexpr StrEnumMember(std::string_view name, std::string_view value,
                          std::string_view class_name)
      : name_(name), value_(value), class_name_(class_name) {}

 private:
  std::string_view name_;
  std::string_view value_;
  std::string_view class_name_;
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
  constexpr StrEnum(std::string_view name, std::string_view value)
      : StrEnumMember(name, value, detail::StrEnumClassName<Derived>::value) {}
};

// The members' diagnostic forms as a Python list prints them:
// "[<Modality.IMAGE: 'image'>, <Modality.TEXT: 'text'>]"; "[]" when empty.
// Takes any range of members (a span, a vector, an initializer list).
template <class Range>
std::string strenum_list_repr(const Range& members) {
  std::string out = "[";
  bool first = true;
  for (const StrEnumMember& m : members) {
    if (!first) out += ", ";
    first = false;
    out += m.repr();
  }
  out += "]";
  return out;
}
inline std::string strenum_list_repr(std::initializer_list<StrEnumMember> members) {
  return strenum_list_repr<std::initializer_list<StrEnumMember>>(members);
}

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
