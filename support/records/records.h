// Validated records: plain C++ structs whose fields are checked when they are
// built from dynamic values, with per-record extra-key policy, dumps, marks of
// the fields set explicitly and copies with replacement values.
//
//   struct Frame : vexo::records::Record<Frame> {
//     double time_offset = 0.0;
//     std::string caption;
//     std::vector<std::string> tags;             // a fresh list for every record
//     static const vexo::records::Schema<Frame>& schema() {
//       static const auto s = vexo::records::Schema<Frame>("Frame")
//           .field("time_offset", &Frame::time_offset, {.required = true, .ge = 0})
//           .field("caption", &Frame::caption)
//           .field("tags", &Frame::tags);
//       return s;
//     }
//   };
//   Frame f = Frame::model_validate({{"time_offset", 1}, {"caption", "a cat"}});
//   f.model_dump({.exclude_unset = true});   // {'time_offset': 1.0, 'caption': 'a cat'}
//
// Building (`model_validate`) runs the record's whole-input validator, then each
// field in declared order: a given value passes the field's before-validator
// and is converted to the field's C++ type by its codec; a field not given
// keeps its member initializer (so list and map defaults are new for every
// record). Every failure is collected, with its location (field name, then
// list index or map key), into one ValidationError. A validator that throws
// vexo::ValueError adds a "value_error" issue; any other error passes
// through and ends the build.
//
// Field types: std::string, bool, integers, double (integers accepted),
// vexo::Bytes, vexo::Value (anything), vexo::Map, Dict<V>, std::optional<T>
// (null admitted), std::vector<T>, std::variant<...> (a value keeps the
// alternative it fits), string enumerations (member or value text accepted;
// the member is held), nested records (by value or std::shared_ptr), AnyRecord
// (a record of any type) and std::shared_ptr<T> handles to other objects held
// by a Value. Records stored in a Value are object handles made by to_value().
//
// Assignment after construction (`set`, `model_copy`) is not validated, but a
// value must still fit the field's C++ type (TypeError otherwise). A frozen
// record (`Schema::frozen()`) refuses `set`; `model_copy` makes a new record.
//
// A record that can hold a credential (`Schema::hide_input_in_errors()`)
// fails without its inputs: no issue of its own or of the records nested in
// it keeps the rejected value (see ValidationIssue::input_hidden). A record
// that nests one quotes its own inputs unless it hides them too.
//
// A plain record is an aggregate without the Record base (so that designated
// initialisers keep working) that publishes a Schema the same way; it is
// validated, dumped and copied with the free functions validate<T>(),
// dump() and copy() (or the members that VEXO_RECORDS_PLAIN_METHODS adds),
// and keeps no marks and no extra keys.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "support/records/validation_error.h"
#include "support/value/value.h"

namespace vexo::records {

class RecordBase;
// A shared record of any record type; its dynamic type is kept.
using AnyRecord = std::shared_ptr<RecordBase>;

// What a record does with input keys that are not fields.
enum class Extra {
  kIgnore,  // dropped without error (the default)
  kAllow,   // kept after the fields, readable by name and dumped
  kForbid,  // each one is an "extra_forbidden" issue
};

struct DumpOptions {
  // Field (or extra key) names left out.
  std::vector<std::string> exclude{};
  // Only the fields set explicitly (given when built, or assigned later).
  bool exclude_unset = false;
  // Leaves out entries whose value is null.
  bool exclude_none = false;
};

// How a field value becomes a Value: as object handles (reading by name) or
// as plain values, records turned into mappings (dumps).
struct Encoding {
  bool plain = false;
  bool exclude_unset = false;
  bool exclude_none = false;
};

// Collects the issues of one build, with the location being checked.
class DecodeContext {
 public:
  DecodeContext() = default;

  // Records one issue at the current location; its input is left out while
  // a hiding record is being checked.
  void fail(std::string type, std::string msg, const Value& input, Map ctx = {});
  void push(Value part) { loc_.push_back(std::move(part)); }
  void pop() { loc_.pop_back(); }
  // Leaves the inputs of the issues recorded until end_hiding() out.
  void begin_hiding() { ++hiding_; }
  void end_hiding() { --hiding_; }
  std::size_t depth() const { return loc_.size(); }

  std::size_t issue_count() const { return issues_.size(); }
  std::vector<ValidationIssue>& issues() { return issues_; }
  // A context at the same location without issues, for trying alternatives.
  DecodeContext scratch() const;
  // Takes over the issues of a scratch context.
  void adopt(DecodeContext&& other);

 private:
  List loc_;
  std::vector<ValidationIssue> issues_;
  int hiding_ = 0;
};

// Pushes a location part for the lifetime of the guard.
class LocGuard {
 public:
  LocGuard(DecodeContext& cx, Value part) : cx_(cx) { cx_.push(std::move(part)); }
  ~LocGuard() { cx_.pop(); }
  LocGuard(const LocGuard&) = delete;
  LocGuard& operator=(const LocGuard&) = delete;

 private:
  DecodeContext& cx_;
};

// The type-erased description of one field. `object` points to the record
// type the schema describes.
struct FieldInfo {
  std::string name;
  bool required = false;
  // Lower bound (inclusive) of a numeric field.
  std::optional<Value> ge;
  // Receives the value as given; returns the value to convert.
  std::function<Value(const Value&)> before;
  // Converts `input` into the field (no bound check); false (issues added)
  // on failure.
  std::function<bool(void* object, const Value& input, DecodeContext& cx)> decode;
  std::function<Value(const void* object, const Encoding& how)> encode;
  // The field value's text form.
  std::function<std::string(const void* object)> repr;
};

// The type-erased description of one record type.
struct RecordInfo {
  std::string name;
  std::vector<FieldInfo> fields;
  // Receives the whole construction input first; returns the input to check.
  std::function<Value(Value)> before;
  // Runs on a record whose fields all passed.
  std::function<void(void* object)> after;
  Extra extra = Extra::kIgnore;
  // Whether `set` refuses every assignment after construction.
  bool frozen = false;
  // Whether validation failures leave the input values out.
  bool hide_input = false;

  const FieldInfo* find(std::string_view field) const;
};

// Options of one field of a Schema.
struct FieldOptions {
  bool required = false;
  std::optional<Value> ge{};
  std::function<Value(const Value&)> before{};
};

// Base of every record: marks of fields set explicitly, kept extra keys, and
// access by field name.
class RecordBase {
 public:
  virtual ~RecordBase() = default;

  virtual const RecordInfo& record_info() const = 0;
  // A shared copy of this record with its dynamic type.
  virtual AnyRecord clone() const = 0;

  // The record type's name ("TextResult").
  const std::string& record_name() const { return record_info().name; }
  // Whether `name` is a field or a kept extra key.
  bool has(std::string_view name) const;
  // The value of a field or kept extra key; nested records come back as
  // object handles. Throws vexo::KeyError for any other name.
  Value get(std::string_view name) const;
  // Assigns without validation and marks the field set. An unknown name is
  // kept as an extra key by an "allow" record and a ValueError otherwise. A
  // frozen record refuses every assignment with a ValidationError
  // ("frozen_instance") and keeps its value.
  void set(std::string_view name, const Value& value);
  // Marks a field set (after assigning the C++ member directly).
  void mark_set(std::string_view name);
  bool is_set(std::string_view name) const;
  // Names set explicitly, in the order they were first set.
  const std::vector<std::string>& fields_set() const { return fields_set_; }
  // Extra keys kept by an "allow" record, in input order.
  const Map& extra() const { return extra_; }

  // The fields in declared order, then the kept extra keys.
  Map model_dump(const DumpOptions& options = {}) const;
  // "Name(field=value, ...)", the text form of the record.
  std::string repr() const;

 protected:
  // The most-derived record object, which the field table addresses.
  virtual void* record_object() = 0;
  virtual const void* record_object() const = 0;

  RecordBase() = default;
  RecordBase(const RecordBase&) = default;
  RecordBase& operator=(const RecordBase&) = default;
  RecordBase(RecordBase&&) = default;
  RecordBase& operator=(RecordBase&&) = default;

 private:
  friend struct RecordAccess;
  std::vector<std::string> fields_set_;
  Map extra_;
};

namespace detail {
template <class T>
concept RecordType = std::is_base_of_v<RecordBase, T> && !std::is_abstract_v<T>;
// An aggregate that publishes a schema without deriving from RecordBase.
template <class T>
concept PlainRecordType = !std::is_base_of_v<RecordBase, T> && requires {
  { T::schema().info() } -> std::same_as<const RecordInfo&>;
};
template <class T>
concept RecordLike = RecordType<T> || PlainRecordType<T>;
}  // namespace detail

// The record held by a value, or null when it holds none.
AnyRecord record_from_value(const Value& value);
// Wraps a record as a value (an object handle named after the record type).
Value to_value(AnyRecord record);
template <detail::RecordLike T>
Value to_value(const T& record) {
  if constexpr (detail::RecordType<T>) {
    return to_value(AnyRecord(std::make_shared<T>(record)));
  } else {
    return Value::object(std::make_shared<T>(record), T::schema().info().name);
  }
}
// The record as `T` (or a type derived from it), or null.
template <class T>
std::shared_ptr<T> record_cast(const AnyRecord& record) {
  return std::dynamic_pointer_cast<T>(record);
}
template <class T>
std::shared_ptr<T> record_cast(const Value& value) {
  if constexpr (detail::PlainRecordType<T>) {
    return value.object_as<T>();
  } else {
    return std::dynamic_pointer_cast<T>(record_from_value(value));
  }
}

// An insertion-ordered mapping from text keys to values of one type.
template <class V>
class Dict {
 public:
  using Entry = std::pair<std::string, V>;
  Dict() = default;
  Dict(std::initializer_list<Entry> entries) {
    for (const auto& [k, v] : entries) set(k, v);
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const V* find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  V* find(std::string_view key) {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  void set(std::string_view key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
    } else {
      entries_.emplace_back(std::string(key), std::move(value));
    }
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  friend bool operator==(const Dict&, const Dict&) = default;

 private:
  std::vector<Entry> entries_;
};

namespace detail {

// Validates `input` into the record at `object` (described by `info`); marks
// and extra keys go to `state` (null for a plain record). False (issues
// added) on failure.
bool validate_into(void* object, const RecordInfo& info, const Value& input, DecodeContext& cx,
                   RecordBase* state);
// The same, throwing ValidationError with every issue.
void validate_top(void* object, const RecordInfo& info, const Value& input, RecordBase* state);
// Stores `update` without validation (model_copy).
void apply_update(void* object, const RecordInfo& info, const Map& update, RecordBase* state);
Map dump(const void* object, const RecordInfo& info, const RecordBase* state,
         const DumpOptions& options, const Encoding& how);
// A Value with every record it holds (also inside lists and maps) dumped.
Value plain_value(const Value& value, const Encoding& how);
Value encode_record(const RecordBase& record, AnyRecord shared, const Encoding& how);
std::string repr_record(const void* object, const RecordInfo& info, const RecordBase* state);
// The text form of a Value, records inside it as their own text form.
std::string repr_value(const Value& value);
std::string enum_choices(const std::vector<std::string_view>& values);
std::string join_alternatives(const std::vector<std::string>& names);
// The unqualified C++ name of a type ("Attachment").
std::string type_label(const std::type_info& type);

template <class T>
concept StrEnumType = requires(const T& t, std::string_view s) {
  { T::from_value(s) } -> std::same_as<std::optional<T>>;
  T::members();
  { t.value() } -> std::convertible_to<std::string_view>;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs: how a C++ field type is read from and written to a Value.
//   static std::optional<T> decode(const Value&, DecodeContext&);
//   static Value encode(const T&, const Encoding&);
//   static bool kind_matches(const Value&);   // exact kind, for unions
//   static std::string expected();            // "a valid string"

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
  static std::optional<std::string> decode(const Value& in, DecodeContext& cx) {
    if (const std::string* s = in.if_string()) return *s;
    cx.fail("string_type", "Input should be a valid string", in);
    return std::nullopt;
  }
  static Value encode(const std::string& v, const Encoding&) { return v; }
  static bool kind_matches(const Value& in) { return in.is_string(); }
  static std::string expected() { return "a valid string"; }
};

template <>
struct Codec<bool> {
  static std::optional<bool> decode(const Value& in, DecodeContext& cx) {
    if (in.is_bool()) return in.as_bool();
    cx.fail("bool_type", "Input should be a valid boolean", in);
    return std::nullopt;
  }
  static Value encode(bool v, const Encoding&) { return v; }
  static bool kind_matches(const Value& in) { return in.is_bool(); }
  static std::string expected() { return "a valid boolean"; }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::optional<I> decode(const Value& in, DecodeContext& cx) {
    std::int64_t n = 0;
    if (in.is_int()) {
      n = in.as_int();
    } else if (in.is_float() && std::isfinite(in.as_float()) &&
               std::trunc(in.as_float()) == in.as_float() && std::fabs(in.as_float()) < 9.2e18) {
      n = static_cast<std::int64_t>(in.as_float());
    } else if (in.is_float()) {
      cx.fail("int_from_float",
              "Input should be a valid integer, got a number with a fractional part", in);
      return std::nullopt;
    } else {
      cx.fail("int_type", "Input should be a valid integer", in);
      return std::nullopt;
    }
    if constexpr (!std::is_same_v<I, std::int64_t>) {
      if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          (n > 0 && static_cast<std::uint64_t>(n) >
                        static_cast<std::uint64_t>(std::numeric_limits<I>::max()))) {
        cx.fail("int_type", "Input should be a valid integer within range", in);
        return std::nullopt;
      }
    }
    return static_cast<I>(n);
  }
  static Value encode(I v, const Encoding&) { return Value(static_cast<std::int64_t>(v)); }
  static bool kind_matches(const Value& in) { return in.is_int(); }
  static std::string expected() { return "a valid integer"; }
};

template <>
struct Codec<double> {
  static std::optional<double> decode(const Value& in, DecodeContext& cx) {
    if (in.is_number()) return in.as_number();
    cx.fail("float_type", "Input should be a valid number", in);
    return std::nullopt;
  }
  static Value encode(double v, const Encoding&) { return v; }
  static bool kind_matches(const Value& in) { return in.is_float(); }
  static std::string expected() { return "a valid number"; }
};

template <>
struct Codec<Bytes> {
  static std::optional<Bytes> decode(const Value& in, DecodeContext& cx) {
    if (in.is_bytes()) return in.as_bytes();
    cx.fail("bytes_type", "Input should be a valid bytes", in);
    return std::nullopt;
  }
  static Value encode(const Bytes& v, const Encoding&) { return v; }
  static bool kind_matches(const Value& in) { return in.is_bytes(); }
  static std::string expected() { return "a valid bytes"; }
};

template <>
struct Codec<Value> {
  static std::optional<Value> decode(const Value& in, DecodeContext&) { return in; }
  static Value encode(const Value& v, const Encoding& how) {
    return how.plain ? detail::plain_value(v, how) : v;
  }
  static bool kind_matches(const Value&) { return true; }
  static std::string expected() { return "any value"; }
};

template <>
struct Codec<Map> {
  static std::optional<Map> decode(const Value& in, DecodeContext& cx) {
    if (const Map* m = in.if_map()) return *m;
    cx.fail("dict_type", "Input should be a valid dictionary", in);
    return std::nullopt;
  }
  static Value encode(const Map& v, const Encoding& how) {
    return how.plain ? detail::plain_value(Value(v), how) : Value(v);
  }
  static bool kind_matches(const Value& in) { return in.is_map(); }
  static std::string expected() { return "a valid dictionary"; }
};

template <class V>
struct Codec<Dict<V>> {
  static std::optional<Dict<V>> decode(const Value& in, DecodeContext& cx) {
    const Map* m = in.if_map();
    if (!m) {
      cx.fail("dict_type", "Input should be a valid dictionary", in);
      return std::nullopt;
    }
    Dict<V> out;
    bool ok = true;
    for (const auto& [key, item] : *m) {
      LocGuard at(cx, key);
      std::optional<V> v = Codec<V>::decode(item, cx);
      if (v) {
        out.set(key, std::move(*v));
      } else {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    return out;
  }
  static Value encode(const Dict<V>& v, const Encoding& how) {
    Map out;
    for (const auto& [key, item] : v) out.set(key, Codec<V>::encode(item, how));
    return out;
  }
  static bool kind_matches(const Value& in) { return in.is_map(); }
  static std::string expected() { return "a valid dictionary"; }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<std::optional<T>> decode(const Value& in, DecodeContext& cx) {
    if (in.is_null()) return std::optional<T>();
    std::optional<T> v = Codec<T>::decode(in, cx);
    if (!v) return std::nullopt;
    return std::optional<std::optional<T>>(std::in_place, std::move(*v));
  }
  static Value encode(const std::optional<T>& v, const Encoding& how) {
    return v ? Codec<T>::encode(*v, how) : Value();
  }
  static bool kind_matches(const Value& in) { return in.is_null() || Codec<T>::kind_matches(in); }
  static std::string expected() { return Codec<T>::expected() + " or null"; }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::optional<std::vector<T>> decode(const Value& in, DecodeContext& cx) {
    const List* list = in.if_list();
    if (!list) {
      cx.fail("list_type", "Input should be a valid list", in);
      return std::nullopt;
    }
    std::vector<T> out;
    out.reserve(list->size());
    bool ok = true;
    for (std::size_t i = 0; i < list->size(); ++i) {
      LocGuard at(cx, static_cast<std::int64_t>(i));
      std::optional<T> v = Codec<T>::decode((*list)[i], cx);
      if (v) {
        if (ok) out.push_back(std::move(*v));
      } else {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    return out;
  }
  static Value encode(const std::vector<T>& v, const Encoding& how) {
    List out;
    out.reserve(v.size());
    for (const T& item : v) out.push_back(Codec<T>::encode(item, how));
    return out;
  }
  static bool kind_matches(const Value& in) { return in.is_list(); }
  static std::string expected() { return "a valid list"; }
};

template <detail::StrEnumType E>
struct Codec<E> {
  static std::optional<E> decode(const Value& in, DecodeContext& cx) {
    if (const std::string* s = in.if_string()) {
      if (std::optional<E> m = E::from_value(*s)) return m;
    }
    std::vector<std::string_view> values;
    for (const E& m : E::members()) values.push_back(m.value());
    const std::string choices = detail::enum_choices(values);
    cx.fail("enum", "Input should be " + choices, in, Map{{"expected", choices}});
    return std::nullopt;
  }
  static Value encode(const E& v, const Encoding&) { return Value(std::string(v.value())); }
  static bool kind_matches(const Value& in) {
    const std::string* s = in.if_string();
    return s && E::from_value(*s).has_value();
  }
  static std::string expected() { return "a valid enumeration member"; }
};

// A nested record held by value.
template <detail::RecordLike R>
struct Codec<R> {
  static std::optional<R> decode(const Value& in, DecodeContext& cx) {
    if (std::shared_ptr<R> given = record_cast<R>(in)) return R(*given);
    R out;
    RecordBase* state = nullptr;
    if constexpr (detail::RecordType<R>) state = &out;
    if (!detail::validate_into(&out, R::schema().info(), in, cx, state)) return std::nullopt;
    return out;
  }
  static Value encode(const R& v, const Encoding& how) {
    if constexpr (detail::RecordType<R>) {
      return detail::encode_record(v, nullptr, how);
    } else if (how.plain) {
      return detail::dump(&v, R::schema().info(), nullptr,
                          DumpOptions{.exclude_none = how.exclude_none}, how);
    } else {
      return to_value(v);
    }
  }
  static bool kind_matches(const Value& in) { return in.is_map() || record_cast<R>(in) != nullptr; }
  static std::string expected() { return "an instance of " + R::schema().info().name; }
};

// A shared nested record (keeps its identity and dynamic type), or a shared
// handle to another object type.
template <class T>
struct Codec<std::shared_ptr<T>> {
  static std::optional<std::shared_ptr<T>> decode(const Value& in, DecodeContext& cx) {
    if constexpr (std::is_same_v<T, RecordBase>) {
      if (AnyRecord r = record_from_value(in)) return r;
      cx.fail("is_instance_of", "Input should be an instance of a record", in);
      return std::nullopt;
    } else if constexpr (std::is_base_of_v<RecordBase, T>) {
      if (std::shared_ptr<T> r = record_cast<T>(in)) return r;
      auto out = std::make_shared<T>();
      if (!detail::validate_into(out.get(), T::schema().info(), in, cx, out.get())) {
        return std::nullopt;
      }
      return out;
    } else {
      if (std::shared_ptr<T> p = in.object_as<T>()) return p;
      cx.fail("is_instance_of", "Input should be " + expected(), in,
              Map{{"class", detail::type_label(typeid(T))}});
      return std::nullopt;
    }
  }
  static Value encode(const std::shared_ptr<T>& v, const Encoding& how) {
    if (!v) return Value();
    if constexpr (std::is_base_of_v<RecordBase, T>) {
      return detail::encode_record(*v, v, how);
    } else if constexpr (requires {
                           { T::to_value(v) } -> std::same_as<Value>;
                         }) {
      return T::to_value(v);  // the type's own handle (and name)
    } else {
      return Value::object(v, detail::type_label(typeid(T)));
    }
  }
  static bool kind_matches(const Value& in) {
    if constexpr (std::is_same_v<T, RecordBase>) {
      return record_from_value(in) != nullptr;
    } else if constexpr (std::is_base_of_v<RecordBase, T>) {
      return in.is_map() || record_cast<T>(in) != nullptr;
    } else {
      return in.object_as<T>() != nullptr;
    }
  }
  static std::string expected() {
    if constexpr (std::is_same_v<T, RecordBase>) {
      return "an instance of a record";
    } else if constexpr (std::is_base_of_v<RecordBase, T>) {
      return "an instance of " + T::schema().info().name;
    } else {
      return "an instance of " + detail::type_label(typeid(T));
    }
  }
};

// A union: the first alternative whose exact kind the value has and which
// accepts it wins; otherwise the first alternative that accepts it.
template <class... Ts>
struct Codec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;

  static std::optional<V> decode(const Value& in, DecodeContext& cx) {
    std::optional<V> out;
    std::vector<std::optional<DecodeContext>> failures(sizeof...(Ts));
    // Alternatives of the value's own kind first, so a string stays a string
    // and a list a list; then the others, each tried once.
    try_each<0>(in, cx, out, failures, true);
    if (!out) try_each<0>(in, cx, out, failures, false);
    if (out) return out;
    // Report the inner failures of the first alternative of the value's kind,
    // or one issue naming every alternative.
    if (!report_kind_match<0>(in, cx, failures)) {
      cx.fail("union_type",
              "Input should be " + detail::join_alternatives({Codec<Ts>::expected()...}), in);
    }
    return std::nullopt;
  }

  static Value encode(const V& v, const Encoding& how) {
    return std::visit(
        [&](const auto& alt) -> Value {
          return Codec<std::decay_t<decltype(alt)>>::encode(alt, how);
        },
        v);
  }
  static bool kind_matches(const Value& in) { return (Codec<Ts>::kind_matches(in) || ...); }
  static std::string expected() { return detail::join_alternatives({Codec<Ts>::expected()...}); }

 private:
  template <std::size_t I>
  static void try_each(const Value& in, DecodeContext& cx, std::optional<V>& out,
                       std::vector<std::optional<DecodeContext>>& failures, bool own_kind) {
    if constexpr (I < sizeof...(Ts)) {
      using A = std::variant_alternative_t<I, V>;
      if (!failures[I] && Codec<A>::kind_matches(in) == own_kind) {
        DecodeContext scratch = cx.scratch();
        if (std::optional<A> v = Codec<A>::decode(in, scratch)) {
          out.emplace(std::in_place_index<I>, std::move(*v));
          return;
        }
        failures[I] = std::move(scratch);
      }
      try_each<I + 1>(in, cx, out, failures, own_kind);
    }
  }
  template <std::size_t I>
  static bool report_kind_match(const Value& in, DecodeContext& cx,
                                std::vector<std::optional<DecodeContext>>& failures) {
    if constexpr (I < sizeof...(Ts)) {
      using A = std::variant_alternative_t<I, V>;
      if (failures[I] && Codec<A>::kind_matches(in)) {
        cx.adopt(std::move(*failures[I]));
        return true;
      }
      return report_kind_match<I + 1>(in, cx, failures);
    }
    return false;
  }
};

namespace detail {

// The text form of a field value.
template <class M>
std::string repr_of(const M& v) {
  if constexpr (RecordType<M>) {
    return v.repr();
  } else if constexpr (PlainRecordType<M>) {
    return repr_record(&v, M::schema().info(), nullptr);
  } else if constexpr (requires {
                         typename M::value_type;
                         v.has_value();
                         *v;
                       }) {
    return v ? repr_of(*v) : std::string("None");
  } else if constexpr (requires { std::variant_size<M>::value; }) {
    return std::visit([](const auto& alt) { return repr_of(alt); }, v);
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                         typename M::value_type;
                       } &&
                       !std::is_same_v<M, std::string>) {
    if constexpr (requires { v.front().first; }) {
      return repr_value(Codec<M>::encode(v, Encoding{}));  // Dict
    } else {
      std::string out = "[";
      for (const auto& item : v) out += (out.size() > 1 ? ", " : "") + repr_of(item);
      return out + "]";
    }
  } else {
    return repr_value(Codec<M>::encode(v, Encoding{}));
  }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The field table of record type T, built once:
//   Schema<T>("Name").field("a", &T::a, {.required = true}).extra(Extra::kAllow)
template <class T>
class Schema {
 public:
  explicit Schema(std::string name) { info_.name = std::move(name); }

  // Adds a field; `member` may belong to T or a base of T.
  template <class M, class Owner>
  Schema& field(std::string name, M Owner::*member, FieldOptions options = {}) {
    static_assert(std::is_base_of_v<Owner, T>);
    FieldInfo f;
    f.name = std::move(name);
    f.required = options.required;
    f.ge = std::move(options.ge);
    f.before = std::move(options.before);
    f.decode = [member](void* object, const Value& in, DecodeContext& cx) {
      std::optional<M> v = Codec<M>::decode(in, cx);
      if (!v) return false;
      static_cast<T*>(object)->*member = std::move(*v);
      return true;
    };
    f.encode = [member](const void* object, const Encoding& how) {
      return Codec<M>::encode(static_cast<const T*>(object)->*member, how);
    };
    f.repr = [member](const void* object) {
      return detail::repr_of(static_cast<const T*>(object)->*member);
    };
    info_.fields.push_back(std::move(f));
    return *this;
  }

  // Takes over the fields, validators and policy of a base record's schema.
  template <class B>
  Schema& inherit(const Schema<B>& base) {
    static_assert(std::is_base_of_v<B, T>);
    std::string name = std::move(info_.name);
    info_ = base.info();
    info_.name = std::move(name);
    // The base's table addresses a B: convert the pointer on the way in.
    auto as_base = [](void* object) -> void* { return static_cast<B*>(static_cast<T*>(object)); };
    auto as_const_base = [](const void* object) -> const void* {
      return static_cast<const B*>(static_cast<const T*>(object));
    };
    for (FieldInfo& f : info_.fields) {
      f.decode = [inner = std::move(f.decode), as_base](void* o, const Value& in,
                                                        DecodeContext& cx) {
        return inner(as_base(o), in, cx);
      };
      f.encode = [inner = std::move(f.encode), as_const_base](const void* o, const Encoding& how) {
        return inner(as_const_base(o), how);
      };
      f.repr = [inner = std::move(f.repr), as_const_base](const void* o) {
        return inner(as_const_base(o));
      };
    }
    if (info_.after) {
      info_.after = [inner = std::move(info_.after), as_base](void* o) { inner(as_base(o)); };
    }
    return *this;
  }

  // The whole-input validator.
  Schema& before(std::function<Value(Value)> validator) {
    info_.before = std::move(validator);
    return *this;
  }
  // Runs on a record whose fields all passed; may throw ValueError.
  Schema& after(std::function<void(T&)> hook) {
    info_.after = [hook = std::move(hook)](void* object) { hook(*static_cast<T*>(object)); };
    return *this;
  }
  Schema& extra(Extra policy) {
    info_.extra = policy;
    return *this;
  }
  // Instances refuse assignment once built (inherited by derived schemas).
  Schema& frozen(bool on = true) {
    info_.frozen = on;
    return *this;
  }

  // Failures leave the rejected input values out of their text and issues
  // (inherited by derived schemas): for records that can hold a credential.
  Schema& hide_input_in_errors(bool on = true) {
    info_.hide_input = on;
    return *this;
  }

  const RecordInfo& info() const { return info_; }

 private:
  RecordInfo info_;
};

// CRTP base of record type T (which derives from `Base`, RecordBase or another
// record). T provides `static const Schema<T>& schema();`.
template <class T, class Base = RecordBase>
class Record : public Base {
 public:
  // Builds a record from a mapping of field names (or a record of type T).
  static T model_validate(const Value& input) {
    if (std::shared_ptr<T> given = record_cast<T>(input)) return T(*given);
    T out;
    detail::validate_top(&out, T::schema().info(), input, &out);
    return out;
  }
  static T model_validate(const Map& input) { return model_validate(Value(input)); }
  static T model_validate(std::initializer_list<Map::Entry> input) {
    return model_validate(Value(Map(input)));
  }

  // A copy with `update` stored without validation (the updated fields are
  // marked set; the copy keeps this record's marks).
  T model_copy(const Map& update = {}) const {
    T copy(static_cast<const T&>(*this));
    detail::apply_update(&copy, T::schema().info(), update, &copy);
    return copy;
  }

  const RecordInfo& record_info() const override { return T::schema().info(); }
  AnyRecord clone() const override { return std::make_shared<T>(static_cast<const T&>(*this)); }

 protected:
  void* record_object() override { return static_cast<T*>(this); }
  const void* record_object() const override { return static_cast<const T*>(this); }
};

// Builds a plain record (or a Record) from a mapping of field names.
template <detail::RecordLike T>
T validate(const Value& input) {
  if constexpr (detail::RecordType<T>) {
    return T::model_validate(input);
  } else {
    if (std::shared_ptr<T> given = input.object_as<T>()) return *given;
    T out;
    detail::validate_top(&out, T::schema().info(), input, nullptr);
    return out;
  }
}

template <detail::RecordLike T>
T validate(const Map& input) {
  return validate<T>(Value(input));
}
template <detail::RecordLike T>
T validate(std::initializer_list<Map::Entry> input) {
  return validate<T>(Value(Map(input)));
}

// The fields of a plain record (or a Record) in declared order.
template <detail::RecordLike T>
Map dump(const T& record, const DumpOptions& options = {}) {
  if constexpr (detail::RecordType<T>) {
    return record.model_dump(options);
  } else {
    // A plain record keeps no marks: every field counts as set.
    return detail::dump(
        &record, T::schema().info(), nullptr, options,
        Encoding{.plain = true, .exclude_unset = false, .exclude_none = options.exclude_none});
  }
}

// A copy of a plain record (or a Record) with `update` stored without
// validation; unknown keys are ignored.
template <detail::RecordLike T>
T copy(const T& record, const Map& update = {}) {
  if constexpr (detail::RecordType<T>) {
    return record.model_copy(update);
  } else {
    T out(record);
    detail::apply_update(&out, T::schema().info(), update, nullptr);
    return out;
  }
}

// "Name(field=value, ...)".
template <detail::RecordLike T>
std::string repr(const T& record) {
  return detail::repr_of(record);
}

}  // namespace vexo::records

// Adds model_validate, model_dump, model_copy and repr to plain record T.
#define VEXO_RECORDS_PLAIN_METHODS(T)                                              \
  static T model_validate(const ::vexo::Value& input) {                            \
    return ::vexo::records::validate<T>(input);                                    \
  }                                                                                \
  static T model_validate(std::initializer_list<::vexo::Map::Entry> input) {       \
    return ::vexo::records::validate<T>(input);                                    \
  }                                                                                \
  ::vexo::Map model_dump(const ::vexo::records::DumpOptions& options = {}) const { \
    return ::vexo::records::dump(*this, options);                                  \
  }                                                                                \
  T model_copy(const ::vexo::Map& update = {}) const {                             \
    return ::vexo::records::copy(*this, update);                                   \
  }                                                                                \
  std::string repr() const { return ::vexo::records::repr(*this); }
