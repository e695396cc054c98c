// Parameter tables of constructors that take keyword arguments, and the
// binding of `vexo::Kwargs` onto an options struct through the same table, so
// that what a builder checks and what the constructor accepts cannot drift.
//
//   struct EngineOptions {
//     std::string api_key;
//     std::optional<std::string> language;
//     int retries = 3;
//   };
//   const vexo::OptionsTable<EngineOptions>& table() {
//     static const auto t = vexo::OptionsTable<EngineOptions>("MyEngine")
//                               .required("api_key", &EngineOptions::api_key)
//                               .optional("language", &EngineOptions::language)
//                               .optional("retries", &EngineOptions::retries);
//     return t;
//   }
//   static const vexo::KwargsSpec& init_spec() { return table().spec(); }
//   static MyEngine from_kwargs(const vexo::Kwargs& kw) { return MyEngine(table().from_kwargs(kw)); }
//
// Errors are `vexo::TypeError`s worded as Python words a bad call:
//   MyEngine.__init__() got an unexpected keyword argument 'langauge'
//   MyEngine.__init__() missing 1 required positional argument: 'api_key'
//   MyEngine.__init__() missing 2 required keyword-only arguments: 'a' and 'b'
//   MyEngine.__init__() got multiple values for argument 'api_key'
//   MyEngine.__init__() argument 'retries' must be int, not str
// The instance parameter (`self`) is never part of a table; positional counts
// in messages of constructor tables include it, as Python's do.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/value/arg.h"
#include "support/value/value.h"

namespace vexo {

enum class ParamKind {
  PositionalOnly,
  PositionalOrKeyword,
  KeywordOnly,
  VarPositional,  // collects extra positional arguments
  VarKeyword,     // collects any other keyword
};

struct Param {
  std::string name;
  ParamKind kind = ParamKind::PositionalOrKeyword;
  bool has_default = false;
  // The default when it can be shown as a value (null otherwise).
  Value default_value{};
  // Declared by a base class's constructor that this one passes through.
  bool inherited = false;

  bool is_variadic() const {
    return kind == ParamKind::VarPositional || kind == ParamKind::VarKeyword;
  }
};

// One constructor's (or function's) parameter list, in declaration order.
class KwargsSpec {
 public:
  KwargsSpec() = default;
  // `callee` names the function in messages ("convert"); parameters must be
  // ordered as Python allows (positional before keyword-only, at most one of
  // each variadic kind) and unique: otherwise std::logic_error.
  KwargsSpec(std::string callee, std::vector<Param> params);
  // The table of `class_name`'s constructor: messages read
  // "<class_name>.__init__()" and positional counts include `self`.
  static KwargsSpec for_init(std::string_view class_name, std::vector<Param> params);
  // `base`'s parameters, marked inherited, followed by `own` (a derived
  // constructor that adds parameters and passes the base's through).
  static KwargsSpec for_init(std::string_view class_name, const KwargsSpec& base,
                             std::vector<Param> own);

  const std::string& callee() const { return callee_; }
  const std::vector<Param>& params() const { return params_; }
  const Param* find(std::string_view name) const;
  // Whether a variadic keyword parameter takes any other name.
  bool accepts_any_keyword() const;
  // The parameters a call can name: all but the variadic ones, in order.
  std::vector<std::string> named_parameters() const;

  // Checks `kwargs` as a call with only keywords would: unexpected names,
  // positional-only parameters given by keyword, then missing ones.
  void check(const Kwargs& kwargs) const { (void)bind({}, kwargs); }
  // Binds a call: every named parameter in declaration order with its value
  // or its shown default (null when the default has no value form),
  // then the variadic positional list under its name, then the keywords a
  // variadic keyword parameter collected, under its name, as a mapping.
  Kwargs bind(const List& positional, const Kwargs& kwargs) const;
  Kwargs bind(const Kwargs& kwargs) const { return bind({}, kwargs); }

 private:
  std::string callee_;
  std::vector<Param> params_;
  bool method_ = false;
};

// `first` followed by `second`; a key in both throws TypeError
// "<callee>() got multiple values for keyword argument '<key>'".
Kwargs merge_keywords(std::string_view callee, const Kwargs& first, const Kwargs& second);

namespace kwargs_detail {

[[noreturn]] void throw_type_error(std::string message);
[[noreturn]] void throw_wrong_kind(std::string_view callee, std::string_view name,
                                   std::string_view expected, const Value& got);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsArg : std::false_type {};
template <class T>
struct IsArg<Arg<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
T convert(std::string_view callee, std::string_view name, const Value& v);

template <class T>
T convert(std::string_view callee, std::string_view name, const Value& v) {
  if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return std::nullopt;
    return convert<typename T::value_type>(callee, name, v);
  } else if constexpr (IsArg<T>::value) {
    if (v.is_null()) return T::null();
    return T(convert<std::decay_t<decltype(*std::declval<T&>())>>(callee, name, v));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_bool()) throw_wrong_kind(callee, name, "bool", v);
    return v.as_bool();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_int()) throw_wrong_kind(callee, name, "int", v);
    const std::int64_t i = v.as_int();
    if (!std::in_range<T>(i))
      throw_type_error(std::string(callee) + "() argument '" + std::string(name) +
                       "' is out of range");
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) throw_wrong_kind(callee, name, "float", v);
    return static_cast<T>(v.as_number());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) throw_wrong_kind(callee, name, "str", v);
    return v.as_string();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (!v.is_bytes()) throw_wrong_kind(callee, name, "bytes", v);
    return v.as_bytes();
  } else if constexpr (std::is_same_v<T, Map>) {
    if (!v.is_map()) throw_wrong_kind(callee, name, "dict", v);
    return v.as_map();
  } else if constexpr (std::is_same_v<T, List>) {
    if (!v.is_list()) throw_wrong_kind(callee, name, "list", v);
    return v.as_list();
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_list()) throw_wrong_kind(callee, name, "list", v);
    T out;
    for (const Value& item : v.as_list())
      out.push_back(convert<typename T::value_type>(callee, name, item));
    return out;
  } else if constexpr (IsSharedPtr<T>::value) {
    using Object = typename T::element_type;
    if (v.is_null()) return nullptr;
    auto p = v.object_as<std::remove_const_t<Object>>();
    if (!p) throw_wrong_kind(callee, name, "an object of the expected type", v);
    return p;
  } else {
    static_assert(sizeof(T) == 0, "no keyword conversion for this type: use OptionsTable::custom");
  }
}

// A default shown in a parameter table; null when it has no value form.
template <class T>
Value shown(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return v ? shown(*v) : Value();
  } else if constexpr (IsArg<T>::value) {
    return v.has_value() ? shown(*v) : Value();
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> ||
                       std::is_same_v<T, std::string> || std::is_same_v<T, Value> ||
                       std::is_same_v<T, Bytes> || std::is_same_v<T, Map> ||
                       std::is_same_v<T, List>) {
    return Value(v);
  } else {
    return Value();
  }
}

}  // namespace kwargs_detail

// A parameter table bound to the fields of an options struct.
template <class Options>
class OptionsTable {
 public:
  using Setter = std::function<void(Options&, const Value&)>;

  // The table of `class_name`'s constructor.
  explicit OptionsTable(std::string class_name) : class_name_(std::move(class_name)) {}
  // A derived constructor taking `base`'s parameters (marked inherited) first;
  // `Options` derives from `BaseOptions`.
  template <class BaseOptions>
  OptionsTable(std::string class_name, const OptionsTable<BaseOptions>& base)
      : class_name_(std::move(class_name)) {
    static_assert(std::is_base_of_v<BaseOptions, Options>);
    for (std::size_t i = 0; i < base.params_.size(); ++i) {
      Param p = base.params_[i];
      p.inherited = true;
      params_.push_back(std::move(p));
      auto set = base.setters_[i];
      setters_.push_back([set](Options& o, const Value& v) { set(static_cast<BaseOptions&>(o), v); });
    }
    rebuild();
  }

  // A parameter without a default.
  template <class T, class C>
  OptionsTable&& required(std::string name, T C::*member,
                          ParamKind kind = ParamKind::PositionalOrKeyword) && {
    return std::move(add(Param{std::move(name), kind, false, {}}, member));
  }
  // A parameter whose default is the field's value in `Options{}`.
  template <class T, class C>
  OptionsTable&& optional(std::string name, T C::*member,
                          ParamKind kind = ParamKind::PositionalOrKeyword) && {
    static_assert(std::is_base_of_v<C, Options>);
    const Options defaults{};
    Param p{std::move(name), kind, true, kwargs_detail::shown(defaults.*member)};
    return std::move(add(std::move(p), member));
  }
  // A parameter converted by `setter(options, value)`.
  OptionsTable&& custom(Param param, Setter setter) && {
    params_.push_back(std::move(param));
    setters_.push_back(std::move(setter));
    rebuild();
    return std::move(*this);
  }
  // The variadic keyword parameter: every other keyword lands in `member`.
  template <class C>
  OptionsTable&& var_keyword(std::string name, Kwargs C::*member) && {
    static_assert(std::is_base_of_v<C, Options>);
    params_.push_back(Param{std::move(name), ParamKind::VarKeyword, false, {}});
    setters_.push_back([member](Options& o, const Value& v) { o.*member = v.as_map(); });
    rebuild();
    return std::move(*this);
  }

  const KwargsSpec& spec() const { return spec_; }
  const std::string& class_name() const { return class_name_; }

  // Checks and binds `kwargs`; omitted optional fields keep their defaults.
  Options from_kwargs(const Kwargs& kwargs) const {
    Options out{};
    apply(kwargs, out);
    return out;
  }
  // Checks and binds `kwargs` onto `out`, leaving omitted fields alone.
  void apply(const Kwargs& kwargs, Options& out) const {
    spec_.check(kwargs);
    for (std::size_t i = 0; i < params_.size(); ++i) {
      const Param& p = params_[i];
      if (p.kind == ParamKind::VarKeyword) {
        Map rest;
        for (const auto& [key, value] : kwargs)
          if (!spec_.find(key) || spec_.find(key)->is_variadic()) rest.set(key, value);
        setters_[i](out, Value(std::move(rest)));
      } else if (const Value* v = kwargs.find(p.name)) {
        setters_[i](out, *v);
      }
    }
  }

 private:
  template <class>
  friend class OptionsTable;

  template <class T, class C>
  OptionsTable& add(Param p, T C::*member) {
    static_assert(std::is_base_of_v<C, Options>);
    std::string callee = class_name_ + ".__init__";
    std::string name = p.name;
    params_.push_back(std::move(p));
    setters_.push_back([member, callee, name](Options& o, const Value& v) {
      o.*member = kwargs_detail::convert<T>(callee, name, v);
    });
    rebuild();
    return *this;
  }
  void rebuild() { spec_ = KwargsSpec::for_init(class_name_, params_); }

  std::string class_name_;
  std::vector<Param> params_;
  std::vector<Setter> setters_;
  KwargsSpec spec_;
};

}  // namespace vexo
