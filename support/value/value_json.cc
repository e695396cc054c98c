// Values from and to JSON, and from YAML with YAML 1.1 plain-scalar rules.
#include "support/value/value_json.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/media_download/media_download.h"

namespace vexo {

// --- JSON ----------------------------------------------------------------

nlohmann::ordered_json to_json(const Value& v) {
  // Bytes and object handles reach the default branch and throw; maps keep insertion order in
  // ordered_json.
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::Float: return v.as_float();
    case Value::Kind::String: return v.as_string();
    case Value::Kind::List: {
      // Starting from array() makes an empty list dump as [] and not as null.
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const Value& item : v.as_list()) out.push_back(to_json(item));
      return out;
    }
    case Value::Kind::Map: {
      // Likewise object() makes an empty map dump as {}.
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (const auto& [key, item] : v.as_map()) out[key] = to_json(item);
      return out;
    }
    default: break;
  }
  throw std::invalid_argument("Object of type " + v.type_name() + " is not JSON serializable");
}

Value from_json(const nlohmann::ordered_json& j) {
  using Type = nlohmann::ordered_json::value_t;
  switch (j.type()) {
    case Type::boolean: return j.get<bool>();
    case Type::number_integer: return j.get<std::int64_t>();
    // nlohmann parses non-negative integers as unsigned; values above INT64_MAX become doubles, so
    // 18446744073709551615 gives 1.8446744073709552e19.
    case Type::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<double>(u);
      return static_cast<std::int64_t>(u);
    }
    case Type::number_float: return j.get<double>();
    case Type::string: return j.get_ref<const std::string&>();
    case Type::binary: {
      const auto& bin = j.get_binary();
      return Bytes(bin.data(), bin.size());
    }
    case Type::array: {
      List out;
      out.reserve(j.size());
      for (const auto& item : j) out.push_back(from_json(item));
      return out;
    }
    case Type::object: {
      Map out;
      // Goes through set, so a repeated key leaves its last value at its first position.
      for (const auto& [key, item] : j.items()) out.set(key, from_json(item));
      return out;
    }
    // JSON null and discarded values both become null.
    default: return nullptr;
  }
}

Value parse_json(std::string_view text) {
  try {
    return from_json(nlohmann::ordered_json::parse(text));
  } catch (const nlohmann::ordered_json::exception& e) {
    // Parse errors are rethrown as std::invalid_argument with nlohmann's message.
    throw std::invalid_argument(e.what());
  }
}

std::string dump_json(const Value& v, int indent) {
  // Non-ASCII text stays as it is, and invalid UTF-8 is replaced with U+FFFD instead of throwing.
  return to_json(v).dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// --- YAML ----------------------------------------------------------------

namespace {

// These limits bound both the work and the recursion of converting an untrusted document.
constexpr std::size_t kMaxYamlNodes = 1'000'000;
constexpr int kMaxYamlDepth = 512;

bool is_digit_in(char c, int base) {
  // A decimal digit counts only below the base, so '8' is rejected in base 8.
  if (c >= '0' && c <= '9') return c - '0' < base;
  if (base != 16) return false;
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A run of digits of `base` and underscores, at least one character.
bool all_digits(std::string_view s, int base) {
  // Requires at least one character; otherwise a bare "0x" would parse as a number.
  if (s.empty()) return false;
  for (char c : s)
    if (c != '_' && !is_digit_in(c, base)) return false;
  return true;
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// YAML 1.1 integers: 0b..., 0x..., 0<octal>, 0, [1-9][0-9_]*, with a sign.
std::optional<Value> resolve_int(std::string_view s) {
  // Examples: "0x1F" gives 31, "010" gives octal 8, and "1_000" gives 1000. "08" fails every
  // branch because it is neither octal nor a decimal starting with 1 to 9, so it stays text.
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  std::string_view digits;
  // Binary and hex are tested before octal, because their second character would fail the octal
  // test anyway.
  if (body.size() > 2 && body[0] == '0' && body[1] == 'b' && all_digits(body.substr(2), 2)) {
    base = 2, digits = body.substr(2);
  } else if (body.size() > 2 && body[0] == '0' && body[1] == 'x' && all_digits(body.substr(2), 16)) {
    base = 16, digits = body.substr(2);
  } else if (body.size() > 1 && body[0] == '0' && all_digits(body.substr(1), 8)) {
    base = 8, digits = body.substr(1);
  } else if (body == "0" || (!body.empty() && body[0] >= '1' && body[0] <= '9' &&
                             all_digits(body, 10))) {
    digits = body;
  } else {
    return std::nullopt;
  }
  std::string clean = without_underscores(digits);
  if (clean.empty()) clean = "0";  // "0_" is an octal zero
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), magnitude, base);
  // A negative value may reach 2^63; "-9223372036854775808" passes, and 0 minus 2^63 in unsigned
  // arithmetic casts to INT64_MIN.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  if (res.ec == std::errc() && magnitude <= limit) {
    return negative ? Value(static_cast<std::int64_t>(0 - magnitude))
                    : Value(static_cast<std::int64_t>(magnitude));
  }
  // Beyond 64 bits: the nearest float.
  double d = 0;
  // Reached when from_chars reports out of range or the magnitude exceeds the limit; for example
  // "9223372036854775808" becomes 9.223372036854776e18.
  for (char c : clean) d = d * base + (c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
  return Value(negative ? -d : d);
}

// YAML 1.1 floats: digits with a decimal point (exponent with a sign),
// .5, .inf and .nan forms.
std::optional<Value> resolve_float(std::string_view s) {
  // NaN takes no sign, so "-.nan" is not a float here.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return Value(negative ? -HUGE_VAL : HUGE_VAL);
  const std::size_t dot = body.find('.');
  // Without a decimal point it is not a float, so "1e5" stays text.
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view whole = body.substr(0, dot);
  std::string_view rest = body.substr(dot + 1);
  std::string_view exponent;
  if (const std::size_t e = rest.find_first_of("eE"); e != std::string_view::npos) {
    exponent = rest.substr(e + 1);
    rest = rest.substr(0, e);
    // The exponent must be a sign followed by digits: "1.0e+5" is accepted, while "1.0e5" stays
    // text.
    if (exponent.size() < 2 || (exponent[0] != '+' && exponent[0] != '-') ||
        exponent.substr(1).find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
  }
  if (whole.empty()) {
    // A leading-dot form such as ".5" is accepted only without a sign, so "-.5" stays text.
    if (negative || s[0] == '+' || !all_digits(rest, 10)) return std::nullopt;
  } else if (whole[0] < '0' || whole[0] > '9' || !all_digits(whole, 10) ||
             (!rest.empty() && !all_digits(rest, 10))) {
    return std::nullopt;
  }
  std::string clean = without_underscores(body);
  if (!clean.empty() && clean[0] == '+') clean.erase(0, 1);
  double d = 0;
  std::from_chars(clean.data(), clean.data() + clean.size(), d);
  return Value(negative ? -d : d);
}

Value resolve_plain(const std::string& s) {
  // An empty plain scalar, for example "key:" with nothing after it, counts as null.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  // YAML 1.1 booleans, so an unquoted "yes" or "off" is a bool and not text.
  static const char* const kTrue[] = {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
  static const char* const kFalse[] = {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
  for (const char* t : kTrue)
    if (s == t) return true;
  for (const char* f : kFalse)
    if (s == f) return false;
  // Order matters: null and bool words are tested first, then integers before floats, and whatever
  // remains is text.
  if (auto i = resolve_int(s)) return *i;
  if (auto f = resolve_float(s)) return *f;
  return s;
}

class YamlConverter {
 public:
  Value convert(const YAML::Node& node, int depth) {
    // Counts every conversion, so a node reached through several aliases counts once per
    // reference.
    if (++nodes_ > kMaxYamlNodes)
      throw std::invalid_argument("YAML document expands to more than 1000000 nodes");
    if (depth > kMaxYamlDepth) throw std::invalid_argument("YAML document nests too deeply");
    switch (node.Type()) {
      case YAML::NodeType::Sequence: {
        List out;
        out.reserve(node.size());
        for (const auto& item : node) out.push_back(convert(item, depth + 1));
        return out;
      }
      case YAML::NodeType::Map: {
        Map out;
        for (const auto& entry : node) {
          if (!entry.first.IsScalar() && !entry.first.IsNull())
            throw std::invalid_argument("YAML mapping keys must be scalars");
          // Keys keep their raw text and are never resolved, so a key "1" stays the text "1"; a
          // null key becomes "null".
          out.set(entry.first.IsNull() ? std::string("null") : entry.first.Scalar(),
                  convert(entry.second, depth + 1));
        }
        return out;
      }
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // "!" marks a quoted or block scalar: always text.
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return node.Scalar();
        return resolve_plain(node.Scalar());
      }
      default:
        // An empty node explicitly tagged as a string becomes empty text; any other empty or
        // undefined node becomes null.
        if (node.Tag() == "tag:yaml.org,2002:str") return std::string();
        return nullptr;
    }
  }

 private:
  // Each load_yaml uses a new converter, so the count starts from zero for each document.
  std::size_t nodes_ = 0;
};

// YAML reads CR LF and a lone CR as line breaks; yaml-cpp knows only LF and
// would keep a CR in the scalar before it. An escaped "\r" in a quoted
// scalar is two other characters and stays as it is.
std::string with_lf_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      // A CR LF pair becomes one LF and a lone CR becomes LF: "a\r\nb\rc" turns into "a\nb\nc".
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

}  // namespace

Value load_yaml(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(with_lf_line_breaks(text));
    return YamlConverter().convert(root, 0);
  } catch (const YAML::Exception& e) {
    // yaml-cpp errors are rethrown as std::invalid_argument with their message.
    throw std::invalid_argument(e.what());
  }
}

Value load_yaml_file(const std::string& path) {
  std::string text;
  // A nonzero error code becomes a std::system_error naming the path.
  if (const int error = media_download::read_local_file(path, text).error)
    throw std::system_error(error, std::generic_category(), "cannot read " + path);
  return load_yaml(text);
}

}  // namespace vexo
