/*
 * Implements the runtime half of validated records: building a record from a dynamic map, reading
 * and assigning fields by name, dumps, text forms and error labels. validate_into wraps
 * validate_fields in the record's input hiding. It drives each build through one DecodeContext,
 * which collects issues at the current location; nested record codecs call validate_into again
 * with the same context, so their issues land in the same list. RecordAccess is the route to a
 * record's marks and extra keys. validate_fields replaces them wholesale once a build records no
 * issue; set, mark_set and apply_update extend them one name at a time.
 */
#include "support/records/records.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "support/errors/errors.h"

namespace vexo::records {

// Touches the private state of a record for the validation code.
struct RecordAccess {
  static std::vector<std::string>& marks(RecordBase& r) { return r.fields_set_; }
  static Map& extra(RecordBase& r) { return r.extra_; }
  // record_object is protected and virtual, so this yields the most-derived object that the field
  // table addresses.
  static void* object(RecordBase& r) { return r.record_object(); }
  static const void* object(const RecordBase& r) { return r.record_object(); }
};

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A null state (a plain record) keeps no marks. A name already marked keeps its first position, so
// fields_set() stays in first-set order.
void add_mark(RecordBase* state, std::string_view name) {
  if (!state) return;
  std::vector<std::string>& marks = RecordAccess::marks(*state);
  if (!contains(marks, name)) marks.emplace_back(name);
}

// Runs a validator; a ValueError becomes a "value_error" issue (false).
template <class F>
bool run_validator(DecodeContext& cx, const Value& input, F&& f) {
  // Only ValueError is caught; any other exception leaves the whole build. The issue quotes
  // `input`, the value handed to the validator, not its result.
  try {
    f();
    return true;
  } catch (const vexo::ValueError& e) {
    cx.fail("value_error", "Value error, " + e.message(), input, Map{{"error", e.message()}});
    return false;
  }
}

// Stores `value` in field `f` without validation; TypeError when it does not
// fit the field's C++ type.
void assign(void* object, const RecordInfo& info, const FieldInfo& f, const Value& value) {
  // A throwaway context: decode is used only for type conversion, no bound is checked, and the
  // first issue's message becomes the TypeError text.
  DecodeContext cx;
  if (f.decode(object, value, cx)) return;
  std::string reason = cx.issues().empty() ? std::string("wrong kind") : cx.issues().front().msg;
  throw vexo::TypeError("Cannot assign a value of type " + value.type_name() + " to " +
                             info.name + "." + f.name + ": " + reason);
}

[[noreturn]] void no_field(const RecordInfo& info, std::string_view name) {
  throw vexo::ValueError("\"" + info.name + "\" object has no field \"" + std::string(name) +
                              "\"");
}

}  // namespace

void DecodeContext::fail(std::string type, std::string msg, const Value& input, Map ctx) {
  // hiding_ counts nested hiding records, so inputs stay blank until the outermost end_hiding.
  // input_hidden tells a hidden input apart from a real null.
  const bool hidden = hiding_ > 0;
  issues_.push_back(ValidationIssue{.type = std::move(type),
                                    .loc = loc_,
                                    .msg = std::move(msg),
                                    .input = hidden ? Value() : input,
                                    .ctx = std::move(ctx),
                                    .url = {},
                                    .input_hidden = hidden});
}

// Only the location and hiding depth carry over, so a union alternative can fail here without
// touching the main issue list until adopt().
DecodeContext DecodeContext::scratch() const {
  DecodeContext out;
  out.loc_ = loc_;
  out.hiding_ = hiding_;
  return out;
}

void DecodeContext::adopt(DecodeContext&& other) {
  for (ValidationIssue& issue : other.issues_) issues_.push_back(std::move(issue));
  other.issues_.clear();
}

const FieldInfo* RecordInfo::find(std::string_view field) const {
  for (const FieldInfo& f : fields)
    if (f.name == field) return &f;
  return nullptr;
}

bool RecordBase::has(std::string_view name) const {
  return record_info().find(name) != nullptr || extra_.contains(name);
}

Value RecordBase::get(std::string_view name) const {
  // Fields win over an extra key of the same name. Encoding{} is not plain, so a nested record
  // comes back as an object handle, not a mapping.
  if (const FieldInfo* f = record_info().find(name)) return f->encode(record_object(), Encoding{});
  if (const Value* v = extra_.find(name)) return *v;
  throw vexo::KeyError("'" + record_name() + "' object has no attribute '" +
                            std::string(name) + "'");
}

void RecordBase::set(std::string_view name, const Value& value) {
  const RecordInfo& info = record_info();
  // Checked before the name lookup, so even an unknown name on a frozen record gets
  // "frozen_instance" rather than the no-field error.
  if (info.frozen) {
    throw ValidationError(info.name, {{.type = "frozen_instance",
                                       .loc = {Value(name)},
                                       .msg = "Instance is frozen",
                                       .input = value,
                                       .input_hidden = info.hide_input}});
  }
  if (const FieldInfo* f = info.find(name)) {
    assign(record_object(), info, *f, value);
  } else if (info.extra == Extra::kAllow) {
    extra_.set(name, value);
  } else {
    no_field(info, name);
  }
  // Reached only after a successful store: assign and no_field throw first and leave the marks
  // unchanged.
  add_mark(this, name);
}

void RecordBase::mark_set(std::string_view name) {
  // Only an existing field or kept extra key can be marked.
  if (!has(name)) no_field(record_info(), name);
  add_mark(this, name);
}

bool RecordBase::is_set(std::string_view name) const { return contains(fields_set_, name); }

Map RecordBase::model_dump(const DumpOptions& options) const {
  return detail::dump(record_object(), record_info(), this, options,
                      Encoding{.plain = true,
                               .exclude_unset = options.exclude_unset,
                               .exclude_none = options.exclude_none});
}

std::string RecordBase::repr() const {
  return detail::repr_record(record_object(), record_info(), this);
}

AnyRecord record_from_value(const Value& value) { return value.object_as<RecordBase>(); }

Value to_value(AnyRecord record) {
  // A null record becomes a null Value rather than an object handle.
  if (!record) return Value();
  std::string name = record->record_name();
  return Value::object(std::move(record), std::move(name));
}

namespace detail {

namespace {

// The checks of one record; validate_into wraps them in the record's hiding.
bool validate_fields(void* object, const RecordInfo& info, const Value& input, DecodeContext& cx,
                     RecordBase* state) {
  // cx may already hold issues from sibling fields of an enclosing record, so success is judged by
  // the count added from here on.
  const std::size_t start = cx.issue_count();
  Value data = input;
  // A failing whole-input validator ends this record at once; no field is checked.
  if (info.before && !run_validator(cx, input, [&] { data = info.before(std::move(data)); })) {
    return false;
  }
  const Map* m = data.if_map();
  if (!m) {
    cx.fail("model_type", "Input should be a valid dictionary or instance of " + info.name, data,
            Map{{"class_name", info.name}});
    return false;
  }

  // Names present in the input: fields in declared order, then kept extra keys in input order. On
  // success these become the record's marks.
  std::vector<std::string> given;
  for (const FieldInfo& f : info.fields) {
    LocGuard at(cx, f.name);
    const Value* v = m->find(f.name);
    if (!v) {
      if (f.required) cx.fail("missing", "Field required", data);
      continue;
    }
    given.push_back(f.name);
    Value value = *v;
    // A failing field is skipped, but the loop goes on so that every field's issues are collected
    // in one build.
    if (f.before && !run_validator(cx, *v, [&] { value = f.before(*v); })) continue;
    if (!f.decode(object, value, cx)) continue;
    // The bound is tested on the stored value re-encoded, so an int field given 2.0 compares as 2.
    // With ge 0, an input of -1 gives -1 < 0 and one issue quoting the value after the field's
    // before-validator. Non-numeric stored values skip the test.
    if (f.ge) {
      const Value stored = f.encode(object, Encoding{});
      if (stored.is_number() && stored.as_number() < f.ge->as_number()) {
        cx.fail("greater_than_equal", "Input should be greater than or equal to " + str(*f.ge),
                value, Map{{"ge", *f.ge}});
      }
    }
  }

  Map extras;
  for (const auto& [key, v] : *m) {
    if (info.find(key)) continue;
    // Extra keys are kept only when there is a state; a plain record drops them silently even
    // under kAllow.
    if (info.extra == Extra::kAllow && state) {
      extras.set(key, v);
      given.push_back(key);
    } else if (info.extra == Extra::kForbid) {
      LocGuard at(cx, key);
      cx.fail("extra_forbidden", "Extra inputs are not permitted", v);
    }
  }
  // Any issue from this record or the records nested in it stops here, before marks, extras or the
  // after-validator.
  if (cx.issue_count() != start) return false;

  if (state) {
    RecordAccess::marks(*state) = std::move(given);
    RecordAccess::extra(*state) = std::move(extras);
  }
  // The after-validator's value_error quotes the whole input as returned by the whole-input
  // validator.
  if (info.after && !run_validator(cx, data, [&] { info.after(object); })) return false;
  return true;
}

}  // namespace

bool validate_into(void* object, const RecordInfo& info, const Value& input, DecodeContext& cx,
                   RecordBase* state) {
  if (!info.hide_input) return validate_fields(object, info, input, cx, state);
  cx.begin_hiding();
  // The destructor ends hiding even when validate_fields throws a non-ValueError, keeping the
  // context's hiding depth balanced.
  struct End {
    DecodeContext& cx;
    ~End() { cx.end_hiding(); }
  } end{cx};
  return validate_fields(object, info, input, cx, state);
}

void validate_top(void* object, const RecordInfo& info, const Value& input, RecordBase* state) {
  DecodeContext cx;
  if (!validate_into(object, info, input, cx, state)) {
    throw ValidationError(info.name, std::move(cx.issues()));
  }
}

void apply_update(void* object, const RecordInfo& info, const Map& update, RecordBase* state) {
  for (const auto& [key, value] : update) {
    if (const FieldInfo* f = info.find(key)) {
      // assign may throw TypeError partway through, leaving the keys before it stored and marked.
      assign(object, info, *f, value);
    } else if (info.extra == Extra::kAllow && state) {
      RecordAccess::extra(*state).set(key, value);
    } else {
      // Unknown keys are skipped without error when the record does not keep extras, and they are
      // not marked.
      continue;
    }
    add_mark(state, key);
  }
}

Value plain_value(const Value& value, const Encoding& how) {
  // Records become mappings through encode_record with the same encoding, lists and maps are
  // rebuilt item by item, and other values pass through unchanged.
  if (AnyRecord r = record_from_value(value)) return encode_record(*r, r, how);
  if (const List* list = value.if_list()) {
    List out;
    out.reserve(list->size());
    for (const Value& item : *list) out.push_back(plain_value(item, how));
    return out;
  }
  if (const Map* map = value.if_map()) {
    Map out;
    for (const auto& [key, item] : *map) out.set(key, plain_value(item, how));
    return out;
  }
  return value;
}

Map dump(const void* object, const RecordInfo& info, const RecordBase* state,
         const DumpOptions& options, const Encoding& how) {
  Map out;
  for (const FieldInfo& f : info.fields) {
    if (contains(options.exclude, f.name)) continue;
    // Without a state (a plain record) every field counts as set.
    if (options.exclude_unset && state && !state->is_set(f.name)) continue;
    Value v = f.encode(object, how);
    if (options.exclude_none && v.is_null()) continue;
    out.set(f.name, std::move(v));
  }
  if (!state) return out;
  // Extras follow the fields and pass through plain_value because they may hold records.
  // exclude_unset does not filter them.
  for (const auto& [key, v] : state->extra()) {
    if (contains(options.exclude, key)) continue;
    if (options.exclude_none && v.is_null()) continue;
    out.set(key, plain_value(v, how));
  }
  return out;
}

Value encode_record(const RecordBase& record, AnyRecord shared, const Encoding& how) {
  // The caller's exclude list applies only at the top level; nested records get an empty one.
  if (how.plain) {
    return dump(
        RecordAccess::object(record), record.record_info(), &record,
        DumpOptions{
            .exclude = {}, .exclude_unset = how.exclude_unset, .exclude_none = how.exclude_none},
        how);
  }
  // A shared pointer keeps the nested record's identity. A record held by value is cloned, so each
  // encode yields a new object.
  return to_value(shared ? std::move(shared) : record.clone());
}

std::string repr_record(const void* object, const RecordInfo& info, const RecordBase* state) {
  std::string out = info.name + "(";
  bool first = true;
  // Every entry after the first is preceded by ", ", giving "Name(a=1, b=2)" and "Name()" for no
  // entries.
  auto add = [&](const std::string& name, const std::string& text) {
    if (!first) out += ", ";
    first = false;
    out += name + "=" + text;
  };
  for (const FieldInfo& f : info.fields) add(f.name, f.repr(object));
  if (state) {
    for (const auto& [key, v] : state->extra()) add(key, repr_value(v));
  }
  return out + ")";
}

std::string repr_value(const Value& v) {
  if (AnyRecord r = record_from_value(v)) return r->repr();
  if (const List* list = v.if_list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ", ";
      out += repr_value((*list)[i]);
    }
    return out + "]";
  }
  if (const Map* map = v.if_map()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : *map) {
      if (!first) out += ", ";
      first = false;
      out += repr(Value(key)) + ": " + repr_value(item);
    }
    return out + "}";
  }
  return repr(v);
}

std::string enum_choices(const std::vector<std::string_view>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Items are separated by ", " except the last, which gets " or ": {"a","b","c"} gives "'a',
    // 'b' or 'c'", and one value gives just "'a'".
    if (i > 0) out += (i + 1 == values.size()) ? " or " : ", ";
    // Appended piece by piece: g++ 12 at -O2 reports "'" + std::string(...)
    // as an overlapping copy (-Wrestrict), which it is not.
    out += '\'';
    out += values[i];
    out += '\'';
  }
  return out;
}

std::string type_label(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // If demangling fails, the raw type name is used. std::free on a null pointer does nothing.
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  // Only names without template arguments are shortened, so the last "::" found cannot lie inside
  // the arguments: "vexo::Foo" becomes "Foo".
  if (name.find('<') == std::string::npos) {
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos) name = name.substr(colon + 2);
  }
  return name;
}

std::string join_alternatives(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Uses the same separators as enum_choices, without quotes: {"x","y"} gives "x or y".
    if (i > 0) out += (i + 1 == names.size()) ? " or " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace detail
}  // namespace vexo::records
