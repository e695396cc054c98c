/*
 * Validates parameter tables against Python's ordering rules and binds a call's positional and
 * keyword arguments onto those tables. Every bad call raises a vexo::TypeError worded the way
 * Python words it. bind works in a fixed order: it fills positional slots, then matches keywords,
 * then reports keyword misuse, excess positionals and missing parameters, in that order. Only
 * after those checks does it build the result map. A table made by for_init sets method_, so every
 * positional count in its messages includes self. merge_keywords joins two keyword sets and
 * refuses any key found in both.
 */
#include "support/value/kwargs_spec.h"

#include <fmt/format.h>

#include <stdexcept>

#include "support/errors/errors.h"

namespace vexo {
namespace kwargs_detail {

// Defined out of line so the conversion templates in the header can throw without naming the error
// types themselves.
void throw_type_error(std::string message) { throw vexo::TypeError(std::move(message)); }

void throw_wrong_kind(std::string_view callee, std::string_view name, std::string_view expected,
                      const Value& got) {
  // Produces, for example, "convert() argument 'x' must be str, not int", taking the type from
  // got.type_name().
  throw vexo::TypeError(fmt::format("{}() argument '{}' must be {}, not {}", callee, name,
                                         expected, got.type_name()));
}

}  // namespace kwargs_detail

namespace {

// 'a' / 'a' and 'b' / 'a', 'b', and 'c'
std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With two names the separator is " and "; otherwise ", " is used, with ", and " before the
    // last. For {a, b, c}: i=1 adds ", " and i=2 adds ", and ", giving 'a', 'b', and 'c'.
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + names[i] + "'";
  }
  return out;
}

[[noreturn]] void throw_missing(const std::string& callee, const std::vector<std::string>& names,
                                std::string_view kind) {
  // The plural "s" is added whenever the count is not 1, as in "missing 2 required keyword-only
  // arguments: 'd' and 'e'".
  kwargs_detail::throw_type_error(fmt::format("{}() missing {} required {} argument{}: {}", callee,
                                              names.size(), kind, names.size() == 1 ? "" : "s",
                                              quoted_names(names)));
}

// Python's order of parameter kinds: positional-only, positional-or-keyword,
// *args, keyword-only, **kwargs.
int rank(ParamKind k) {
  switch (k) {
    case ParamKind::PositionalOnly: return 0;
    case ParamKind::PositionalOrKeyword: return 1;
    case ParamKind::VarPositional: return 2;
    case ParamKind::KeywordOnly: return 3;
    case ParamKind::VarKeyword: return 4;
  }
  // Reached only for a value outside the enumerators; it is treated like the last rank.
  return 4;
}

bool positional(ParamKind k) {
  return k == ParamKind::PositionalOnly || k == ParamKind::PositionalOrKeyword;
}

}  // namespace

KwargsSpec::KwargsSpec(std::string callee, std::vector<Param> params)
    : callee_(std::move(callee)), params_(std::move(params)) {
  // The rank is checked rather than the enum's own order, because VarPositional must sit before
  // KeywordOnly.
  int last_rank = 0;
  bool var_pos = false, var_kw = false;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const Param& p = params_[i];
    const int r = rank(p.kind);
    // The rules: a name may not be empty, ranks may not decrease, nothing may follow a VarKeyword,
    // and only one VarPositional is allowed. For example, {KeywordOnly a, b} gives rank 3 then 1,
    // which throws.
    if (p.name.empty() || r < last_rank || var_kw ||
        (p.kind == ParamKind::VarPositional && var_pos))
      throw std::logic_error("parameter table of " + callee_ + " is out of order at '" + p.name +
                             "'");
    last_rank = r;
    var_pos = var_pos || p.kind == ParamKind::VarPositional;
    var_kw = var_kw || p.kind == ParamKind::VarKeyword;
    // Compares each name with every earlier one. This is quadratic, but tables are short.
    for (std::size_t j = 0; j < i; ++j)
      if (params_[j].name == p.name)
        throw std::logic_error("parameter '" + p.name + "' declared twice in " + callee_);
  }
}

KwargsSpec KwargsSpec::for_init(std::string_view class_name, std::vector<Param> params) {
  KwargsSpec spec(std::string(class_name) + ".__init__", std::move(params));
  // Adds self to the least and most positional counts shown in messages.
  spec.method_ = true;
  return spec;
}

KwargsSpec KwargsSpec::for_init(std::string_view class_name, const KwargsSpec& base,
                                std::vector<Param> own) {
  std::vector<Param> all;
  // Taking p by value copies each base parameter, so base's table is left unchanged.
  for (Param p : base.params()) {
    p.inherited = true;
    all.push_back(std::move(p));
  }
  for (Param& p : own) all.push_back(std::move(p));
  // The combined list passes through the constructor's checks again. A base ending in keyword-only
  // parameters followed by own positional ones therefore throws logic_error.
  return for_init(class_name, std::move(all));
}

// Returns the first match; the constructor has already made names unique.
const Param* KwargsSpec::find(std::string_view name) const {
  for (const Param& p : params_)
    if (p.name == name) return &p;
  return nullptr;
}

bool KwargsSpec::accepts_any_keyword() const {
  for (const Param& p : params_)
    if (p.kind == ParamKind::VarKeyword) return true;
  return false;
}

std::vector<std::string> KwargsSpec::named_parameters() const {
  std::vector<std::string> out;
  for (const Param& p : params_)
    if (!p.is_variadic()) out.push_back(p.name);
  return out;
}

Kwargs KwargsSpec::bind(const List& args, const Kwargs& kwargs) const {
  // Positional arguments first, in order.
  std::vector<const Value*> bound(params_.size(), nullptr);
  std::size_t n_positional = 0, n_required_positional = 0;
  const Param* var_positional = nullptr;
  const Param* var_keyword = nullptr;
  for (const Param& p : params_) {
    if (positional(p.kind)) {
      ++n_positional;
      if (!p.has_default) ++n_required_positional;
    }
    if (p.kind == ParamKind::VarPositional) var_positional = &p;
    if (p.kind == ParamKind::VarKeyword) var_keyword = &p;
  }
  // Positional arguments fill the first n_positional slots; this relies on the ordering rules
  // placing positional kinds first. Any further arguments go to *args or cause an error below.
  for (std::size_t i = 0; i < args.size() && i < n_positional; ++i) bound[i] = &args[i];

  // Then keywords, in the caller's order.
  Map extra;
  std::vector<std::string> positional_only_by_keyword;
  for (const auto& [key, value] : kwargs) {
    // The index stays at params_.size() for an unknown name. Variadic parameters are skipped, so a
    // keyword spelled like *args or **kwargs is never bound to them.
    std::size_t index = params_.size();
    for (std::size_t i = 0; i < params_.size(); ++i)
      if (params_[i].name == key && !params_[i].is_variadic()) index = i;
    // When a **kwargs parameter exists, an unknown name, or a positional-only name given by
    // keyword, becomes an extra keyword. Without one, positional-only misuse is collected so that
    // every offending name is reported together.
    if (index == params_.size() || params_[index].kind == ParamKind::PositionalOnly) {
      if (var_keyword) {
        extra.set(key, value);
      } else if (index != params_.size()) {
        positional_only_by_keyword.push_back(key);
      } else {
        kwargs_detail::throw_type_error(
            fmt::format("{}() got an unexpected keyword argument '{}'", callee_, key));
      }
      continue;
    }
    // The slot is already taken by a positional argument.
    if (bound[index])
      kwargs_detail::throw_type_error(
          fmt::format("{}() got multiple values for argument '{}'", callee_, key));
    bound[index] = &value;
  }
  // This is reported before excess positionals or missing ones. The names are joined inside one
  // pair of quotes, for example 'a, b'.
  if (!positional_only_by_keyword.empty()) {
    std::string names;
    for (const auto& n : positional_only_by_keyword) names += (names.empty() ? "" : ", ") + n;
    kwargs_detail::throw_type_error(fmt::format(
        "{}() got some positional-only arguments passed as keyword arguments: '{}'", callee_,
        names));
  }

  // Excess positionals are an error only when there is no *args to take them.
  if (args.size() > n_positional && !var_positional) {
    const std::size_t self = method_ ? 1 : 0;
    // For the test's a, b, c=1 table under for_init: most = 3+1 = 4 and least = 2+1 = 3, giving
    // "from 3 to 4". Four arguments then count as 5 given.
    const std::size_t most = n_positional + self, least = n_required_positional + self;
    const std::string takes =
        least == most ? fmt::format("{} positional argument{}", most, most == 1 ? "" : "s")
                      : fmt::format("from {} to {} positional arguments", least, most);
    const std::size_t given = args.size() + self;
    // Keyword-only arguments that were bound change the wording, as in Python: "5 positional
    // arguments (and 2 keyword-only arguments) were given".
    std::size_t keyword_only_given = 0;
    for (std::size_t i = 0; i < params_.size(); ++i)
      if (params_[i].kind == ParamKind::KeywordOnly && bound[i]) ++keyword_only_given;
    const std::string given_text =
        keyword_only_given == 0
            ? fmt::format("{} {}", given, given == 1 ? "was" : "were")
            : fmt::format("{} positional argument{} (and {} keyword-only argument{}) were", given,
                          given == 1 ? "" : "s", keyword_only_given,
                          keyword_only_given == 1 ? "" : "s");
    kwargs_detail::throw_type_error(
        fmt::format("{}() takes {} but {} given", callee_, takes, given_text));
  }

  std::vector<std::string> missing_positional, missing_keyword;
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const Param& p = params_[i];
    if (p.is_variadic() || bound[i] || p.has_default) continue;
    (positional(p.kind) ? missing_positional : missing_keyword).push_back(p.name);
  }
  // Missing positional parameters are reported first; keyword-only ones are reported only when no
  // positional one is missing.
  if (!missing_positional.empty()) throw_missing(callee_, missing_positional, "positional");
  if (!missing_keyword.empty()) throw_missing(callee_, missing_keyword, "keyword-only");

  Kwargs out;
  // The result lists named parameters in declaration order, then *args, then **kwargs.
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const Param& p = params_[i];
    if (p.is_variadic()) continue;
    if (bound[i])
      out.set(p.name, *bound[i]);
    else if (p.has_default)
      out.set(p.name, p.default_value);
  }
  if (var_positional) {
    List rest;
    // Arguments past the positional slots, possibly none, which gives an empty list.
    for (std::size_t i = n_positional; i < args.size(); ++i) rest.push_back(args[i]);
    out.set(var_positional->name, Value(std::move(rest)));
  }
  // Set even when no keyword was collected, as an empty mapping.
  if (var_keyword) out.set(var_keyword->name, Value(std::move(extra)));
  return out;
}

Kwargs merge_keywords(std::string_view callee, const Kwargs& first, const Kwargs& second) {
  // Keys from first keep their order and keys from second follow. The first duplicate throws and
  // nothing is returned.
  Kwargs out = first;
  for (const auto& [key, value] : second) {
    if (out.contains(key))
      kwargs_detail::throw_type_error(
          fmt::format("{}() got multiple values for keyword argument '{}'", callee, key));
    out.set(key, value);
  }
  return out;
}

}  // namespace vexo
