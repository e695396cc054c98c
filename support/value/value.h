// Dynamic values: the null, boolean, integer, float, text, bytes, list, map and
// object-handle values that configuration dictionaries, keyword arguments and
// error diagnostics are made of.
//
//   vexo::Map kwargs{{"model_id", "openai/gpt-4o"}, {"retries", 3}};
//   if (const auto* id = kwargs.find("model_id")) use(id->as_string());
//
// `Map` keeps insertion order (like the dictionaries that configuration files
// and diagnostics are written as). Kinds are exact: a boolean is never an
// integer and a whole float never an integer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

namespace vexo {

class Value;
class Map;
class StrEnumMember;
using List = std::vector<Value>;

// Raw bytes, a kind of its own so that bytes are never mistaken for text.
struct Bytes {
  std::string data;
  Bytes() = default;
  explicit Bytes(std::string d) : data(std::move(d)) {}
  Bytes(const void* p, std::size_t n) : data(static_cast<const char*>(p), n) {}
  std::size_t size() const { return data.size(); }
  bool empty() const { return data.empty(); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(data.data()); }
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// A shared handle to any C++ object (an attachment, a request processor, ...).
class ObjectRef {
 public:
  ObjectRef() = default;
  template <class T>
  explicit ObjectRef(std::shared_ptr<T> p, std::string type_name = {})
      : ptr_(std::move(p)), type_(typeid(T)), type_name_(std::move(type_name)) {}

  template <class T>
  std::shared_ptr<T> get() const {
    if (!ptr_ || type_ != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(ptr_);
  }
  const void* address() const { return ptr_.get(); }
  std::type_index type() const { return type_; }
  // Name reported in messages and reprs; the C++ type name when none was given.
  std::string type_name() const;
  friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.ptr_ == b.ptr_; }

 private:
  std::shared_ptr<void> ptr_;
  std::type_index type_{typeid(void)};
  std::string type_name_;
};

// Insertion-ordered mapping from text keys to values. Lookups are linear: the
// mappings of this library hold tens of entries, not thousands.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  // Throws std::out_of_range when the key is missing.
  const Value& at(std::string_view key) const;
  Value& at(std::string_view key);
  // Inserts a null value at the end when the key is missing.
  Value& operator[](std::string_view key);
  // Replaces the value in place, or appends a new entry.
  void set(std::string_view key, Value value);
  // Returns whether an entry was removed.
  bool erase(std::string_view key);
  // The value under `key`, or `fallback` when missing.
  Value get(std::string_view key, Value fallback) const;
  // Sets every entry of `other`, in its order (later values win).
  void update(const Map& other);

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  friend bool operator==(const Map& a, const Map& b);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, String, Bytes, List, Map, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Throws std::out_of_range for an unsigned value above the 64-bit signed range.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                          !std::is_same_v<I, char>,
                                      int> = 0>
  Value(I i) : v_(to_int64(i)) {}
  Value(double d) : v_(d) {}
  Value(float d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(vexo::Bytes b) : v_(std::move(b)) {}
  Value(List l) : v_(std::make_shared<List>(std::move(l))) {}
  Value(vexo::Map m) : v_(std::make_shared<vexo::Map>(std::move(m))) {}
  Value(ObjectRef o) : v_(std::move(o)) {}
  // A string-enumeration member becomes its value text: Value v = Modality::IMAGE;
  Value(const StrEnumMember& member);
  template <class T>
  static Value object(std::shared_ptr<T> p, std::string type_name = {}) {
    return Value(ObjectRef(std::move(p), std::move(type_name)));
  }

  // Copies are deep: lists and maps are never shared between values.
  Value(const Value& other);
  Value& operator=(const Value& other);
  // A moved-from value is null.
  Value(Value&& other) noexcept;
  Value& operator=(Value&& other) noexcept;

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_bytes() const { return kind() == Kind::Bytes; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors throw std::bad_variant_access on the wrong kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // An integer or a float, as a double.
  double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const vexo::Bytes& as_bytes() const { return std::get<vexo::Bytes>(v_); }
  vexo::Bytes& as_bytes() { return std::get<vexo::Bytes>(v_); }
  const List& as_list() const { return *std::get<std::shared_ptr<List>>(v_); }
  List& as_list();
  const vexo::Map& as_map() const { return *std::get<std::shared_ptr<vexo::Map>>(v_); }
  vexo::Map& as_map();
  const ObjectRef& as_object() const { return std::get<ObjectRef>(v_); }
  template <class T>
  std::shared_ptr<T> object_as() const {
    return is_object() ? as_object().get<T>() : nullptr;
  }

  // Null-safe pointers: nullptr when the kind differs.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  const List* if_list() const;
  const vexo::Map* if_map() const;

  // Python-style equality: exact kinds, except that integers and floats compare
  // by exact numeric value; maps compare regardless of order, like dicts.
  // Objects compare by identity.
  friend bool operator==(const Value& a, const Value& b);

  // Name of the kind as Python reports it: "NoneType", "bool", "int", "float",
  // "str", "bytes", "list", "dict", or the object's type name.
  std::string type_name() const;

 private:
  template <class I>
  static std::int64_t to_int64(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (i > static_cast<I>(INT64_MAX)) throw std::out_of_range("integer beyond 64-bit range");
    }
    return static_cast<std::int64_t>(i);
  }

  std::variant<std::monostate, bool, std::int64_t, double, std::string, vexo::Bytes,
               std::shared_ptr<List>, std::shared_ptr<vexo::Map>, ObjectRef>
      v_;
};

// Keyword arguments and configuration dictionaries.
using Kwargs = Map;

// Python's truth value: false for null, false, zero, and empty text, bytes,
// lists and maps; true otherwise (objects included).
bool truthy(const Value& v);

// Python's repr() and str() of a value: {'a': 1, 'b': [1.0, None, True]}.
std::string repr(const Value& v);
std::string str(const Value& v);

}  // namespace vexo
