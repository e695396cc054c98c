// Dynamic values: deep copies, Python-style equality, reprs and the map.
#include "support/value/value.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/pytext/pytext.h"
#include "support/strenum/strenum.h"

namespace vexo {

// --- ObjectRef -----------------------------------------------------------

std::string ObjectRef::type_name() const {
  // An explicitly given name wins; otherwise the demangled C++ name is used, for example "Widget"
  // instead of the compiler's mangled form.
  if (!type_name_.empty()) return type_name_;
  int status = 0;
  char* demangled = abi::__cxa_demangle(type_.name(), nullptr, nullptr, &status);
  // If demangling fails, the raw name from type_info is used instead.
  std::string name = (status == 0 && demangled) ? demangled : type_.name();
  // free accepts a null pointer, so this is also correct when demangling failed.
  std::free(demangled);
  return name;
}

// --- Map -----------------------------------------------------------------

Map::Map(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Entries go through set, so a repeated key keeps its first position and takes its last value:
  // {{"a",1},{"b",2},{"a",3}} gives a: 3, b: 2.
  for (const Entry& e : entries) set(e.first, e.second);
}

Value* Map::find(std::string_view key) {
  // A linear scan that returns the first entry whose key matches.
  for (Entry& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const Value* Map::find(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const Value& Map::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  // The message is the Python repr of the key, as in a KeyError.
  throw std::out_of_range(pytext::repr_str(key));
}

Value& Map::at(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw std::out_of_range(pytext::repr_str(key));
}

Value& Map::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  // The entry is appended to the vector, so the returned reference can be invalidated by a later
  // insertion.
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

void Map::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
  } else {
    entries_.emplace_back(std::string(key), std::move(value));
  }
}

bool Map::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Erasing from the vector keeps the order of the remaining entries.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

Value Map::get(std::string_view key, Value fallback) const {
  // Returns a copy, and copies of lists and maps are deep.
  if (const Value* v = find(key)) return *v;
  return fallback;
}

void Map::update(const Map& other) {
  // Updating a map from itself changes nothing, so it returns at once instead of copying every
  // value onto itself.
  if (&other == this) return;
  for (const Entry& e : other.entries_) set(e.first, e.second);
}

bool operator==(const Map& a, const Map& b) {
  // Equal sizes plus a matching value for every key of a makes the maps equal in any order, so
  // {"a":1,"b":2} equals {"b":2,"a":1.0}.
  if (a.size() != b.size()) return false;
  for (const Map::Entry& e : a.entries_) {
    const Value* other = b.find(e.first);
    if (!other || !(*other == e.second)) return false;
  }
  return true;
}

// --- Value ---------------------------------------------------------------

Value::Value(const StrEnumMember& member) : v_(std::string(member.value())) {}

namespace {

template <class Variant>
Variant clone(const Variant& v) {
  // Lists and maps get a fresh container whose elements are copied through Value's copy
  // constructor, so the copy recurses to every depth.
  if (const auto* list = std::get_if<std::shared_ptr<List>>(&v))
    return *list ? std::make_shared<List>(**list) : std::shared_ptr<List>();
  if (const auto* map = std::get_if<std::shared_ptr<Map>>(&v))
    return *map ? std::make_shared<Map>(**map) : std::shared_ptr<Map>();
  // All other alternatives are copied by value; an ObjectRef copy shares the same object pointer.
  return v;
}

// Exact comparison of an integer and a float, as Python does it.
bool int_equals_float(std::int64_t i, double d) {
  // Infinite, NaN and fractional floats never equal an integer.
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  // The cast below is only defined within the int64 range, from -2^63 inclusive to 2^63 exclusive.
  // INT64_MAX as a double rounds to 2^63, so it is rejected here, correctly, because 2^63 differs
  // from INT64_MAX.
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<std::int64_t>(d) == i;
}

}  // namespace

Value::Value(const Value& other) : v_(clone(other.v_)) {}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Cloning before assigning matters: replacing v_ first could free the list or map that holds
    // other before other is read.
    auto copy = clone(other.v_);  // `other` may live inside this value
    v_ = std::move(copy);
  }
  return *this;
}

Value::Value(Value&& other) noexcept : v_(std::move(other.v_)) {
  // A moved variant keeps its alternative (a List value would hold an empty pointer), so resetting
  // to monostate makes the value a true null.
  other.v_.emplace<std::monostate>();
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    auto taken = std::move(other.v_);  // `other` may live inside this value
    // Other is reset before v_ is overwritten, because overwriting v_ may destroy the container
    // that other lives in.
    other.v_.emplace<std::monostate>();
    v_ = std::move(taken);
  }
  return *this;
}

// Throws std::bad_variant_access when the value is not a list.
List& Value::as_list() { return *std::get<std::shared_ptr<List>>(v_); }

Map& Value::as_map() { return *std::get<std::shared_ptr<Map>>(v_); }

const List* Value::if_list() const {
  const auto* p = std::get_if<std::shared_ptr<List>>(&v_);
  // Returns null both for other kinds and for an empty pointer.
  return p ? p->get() : nullptr;
}

const Map* Value::if_map() const {
  const auto* p = std::get_if<std::shared_ptr<Map>>(&v_);
  return p ? p->get() : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers are handled before the kind check, so Value(1) == Value(1.0) holds. A bool is not a
  // number, so Value(true) == Value(1) is false.
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    // Plain double comparison, so NaN is not equal to itself.
    if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
    return a.is_int() ? int_equals_float(a.as_int(), b.as_float())
                      : int_equals_float(b.as_int(), a.as_float());
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Bytes: return a.as_bytes() == b.as_bytes();
    // Vector equality compares element by element through this same operator.
    case Value::Kind::List: return a.as_list() == b.as_list();
    case Value::Kind::Map: return a.as_map() == b.as_map();
    // Compares by identity: two handles are equal only when they hold the same pointer.
    case Value::Kind::Object: return a.as_object() == b.as_object();
    default: return false;
  }
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::String: return "str";
    case Kind::Bytes: return "bytes";
    case Kind::List: return "list";
    case Kind::Map: return "dict";
    // Objects report their display name, as used in the TypeError messages.
    case Kind::Object: return as_object().type_name();
  }
  return "object";
}

namespace {

// Builds Python repr text recursively with ", " between items, for example {'a': [1.0, None]}.
void append_repr(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "None"; return;
    case Value::Kind::Bool: out += v.as_bool() ? "True" : "False"; return;
    case Value::Kind::Int: out += std::to_string(v.as_int()); return;
    case Value::Kind::Float: out += pytext::float_repr(v.as_float()); return;
    case Value::Kind::String: out += pytext::repr_str(v.as_string()); return;
    case Value::Kind::Bytes: out += pytext::repr_bytes(v.as_bytes().data); return;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += pytext::repr_str(key);
        out += ": ";
        append_repr(out, item);
      }
      out += '}';
      return;
    }
    case Value::Kind::Object: {
      // 32 bytes holds "0x", 16 hex digits and the terminating NUL.
      char address[32];
      std::snprintf(address, sizeof address, "0x%llx",
                    static_cast<unsigned long long>(
                        reinterpret_cast<std::uintptr_t>(v.as_object().address())));
      out += '<' + v.as_object().type_name() + " object at " + address + '>';
      return;
    }
  }
}

}  // namespace

std::string repr(const Value& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

// Text is returned without quotes, while everything else goes through repr: str of List{"a"} is
// ['a'].
std::string str(const Value& v) { return v.is_string() ? v.as_string() : repr(v); }

bool truthy(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int() != 0;
    // NaN compares unequal to 0.0, so a NaN float counts as true.
    case Value::Kind::Float: return v.as_float() != 0.0;
    case Value::Kind::String: return !v.as_string().empty();
    case Value::Kind::Bytes: return !v.as_bytes().empty();
    case Value::Kind::List: return !v.as_list().empty();
    case Value::Kind::Map: return !v.as_map().empty();
    // An object handle counts as true even when it holds no object.
    case Value::Kind::Object: return true;
  }
  return false;
}

}  // namespace vexo
