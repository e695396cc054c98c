// Python's float layout, `str % args` and str.format().
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/pytext/pytext.h"
#include "support/pytext/pytext_detail.h"

namespace vexo::pytext {
namespace detail {
namespace {

// A double's exact decimal expansion ends within 1074 places after the
// point and holds at most 767 significant digits, so every digit that a
// precision past this asks for is a zero.
constexpr int kExactDigits = 1100;

// Formats `d` through the C library's printf with conversion `type`, `precision` and the '#' flag.
// Precisions up to kExactDigits go straight to snprintf. Larger ones are printed at kExactDigits
// and then padded with zeros, because the extra digits can only be zeros.
std::string printf_double(double d, char type, int precision, bool alt) {
  if (precision > kExactDigits) {
    // The C library's time grows faster than the output: print the exact
    // digits, then add the zeros.
    std::string out = printf_double(d, type, kExactDigits, alt);
    // %g without '#' drops trailing zeros, so padding would be removed again; the kExactDigits
    // text is already the final result.
    if ((type == 'g' || type == 'G') && !alt) return out;  // trailing zeros go
    // The zeros belong to the mantissa, so they go in front of the exponent when there is one.
    // With type 'e' and precision 1200, 100 zeros go just before "e-01"; for 'f' they are appended
    // at the end.
    const std::size_t e = out.find_first_of("eE");
    out.insert(e == std::string::npos ? out.size() : e,
               static_cast<std::size_t>(precision - kExactDigits), '0');
    return out;
  }
  // Builds "%.*T" or "%#.*T", where T is `type`: at most six characters plus the terminator, which
  // fits the eight-byte buffer. The '*' passes the precision as an argument, so no number is
  // spliced into the format.
  char fmt[8] = "%";
  std::size_t n = 1;
  if (alt) fmt[n++] = '#';
  fmt[n++] = '.';
  fmt[n++] = '*';
  fmt[n++] = type;
  fmt[n] = '\0';
  char small[64];
  // Most results fit in 64 bytes. snprintf returns the full length it needs even when it
  // truncates, so a longer result is printed again into a string of that length plus the
  // terminator, and resize then drops the terminator.
  const int len = std::snprintf(small, sizeof small, fmt, precision, d);
  if (len < static_cast<int>(sizeof small)) return std::string(small, static_cast<std::size_t>(len));
  std::string out(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, precision, d);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// Splits "d.ddde+XX" (no sign) into its digits and the decimal point position.
void split_scientific(std::string_view s, std::string& digits, int& decpt) {
  // Expects an 'e' in `s`. For "1.234e+05" the digits are "1234", the exponent 5 and decpt 6,
  // meaning six digits before the point; "5e-01" gives digits "5" and decpt 0.
  const std::size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // std::from_chars rejects a leading '+', so it is skipped; a '-' is parsed as part of the
  // number.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  decpt = exp + 1;
}

// Python's layout of a digit string (format_float_short): `digits` with the
// decimal point at `decpt`, in exponent form when `use_exp`.
std::string layout(std::string digits, int decpt, bool use_exp, int vdigits_end, bool add_dot_0,
                   bool alt) {
  // Positions are counted relative to the first digit. vstart is where the text begins (negative
  // when zeros come before the digits) and vdigits_end is where it stops. The text is zeros up to
  // the first digit, then the digits with the point at decpt, then zeros up to vdigits_end.
  int exp = 0;
  if (use_exp) {
    // In exponent form the point moves after the first digit and the shift becomes the exponent:
    // digits "1" with decpt 17 become "1" with exponent 16.
    exp = decpt - 1;
    decpt = 1;
  }
  const int ndigits = static_cast<int>(digits.size());
  vdigits_end = std::max(vdigits_end, ndigits);
  // Below one, the text starts one place before the point to hold a leading "0". Digits "1" with
  // decpt -2 give vstart -3 and the text "0.001".
  const int vstart = decpt <= 0 ? decpt - 1 : 0;
  // add_dot_0 requires at least one digit after the point in fixed form, so whole numbers end in
  // ".0": digits "123" with decpt 3 give vdigits_end 4 and "123.0". Otherwise the text never stops
  // short of the point.
  if (!use_exp && add_dot_0) {
    vdigits_end = std::max(vdigits_end, decpt + 1);
  } else {
    vdigits_end = std::max(vdigits_end, decpt);
  }
  std::string out;
  // The value is below one: "0", the point, then -decpt zeros before the first digit.
  if (decpt <= 0) {
    out.append(static_cast<std::size_t>(decpt - vstart), '0');
    out += '.';
    out.append(static_cast<std::size_t>(-decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(-vstart), '0');
  }
  if (decpt > 0 && decpt <= ndigits) {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits, static_cast<std::size_t>(decpt));
  } else {
    out += digits;
  }
  // The digits end before the point: zeros up to the point, the point, then zeros to vdigits_end.
  // Digits "1" with decpt 6 and vdigits_end 7 give "100000.0".
  if (ndigits < decpt) {
    out.append(static_cast<std::size_t>(decpt - ndigits), '0');
    out += '.';
    out.append(static_cast<std::size_t>(vdigits_end - decpt), '0');
  } else {
    out.append(static_cast<std::size_t>(vdigits_end - ndigits), '0');
  }
  // A point with nothing after it is kept only in the '#' form; in exponent form "1." becomes "1"
  // before "e+16" is added.
  if (out.back() == '.' && !alt) out.pop_back();
  if (use_exp) {
    char buf[16];
    // The exponent always carries a sign and at least two digits: "e+16", "e-05".
    std::snprintf(buf, sizeof buf, "e%+.02d", exp);
    out += buf;
  }
  return out;
}

}  // namespace

// Types 'r' and 'R' are laid out here; every other type goes through printf_double. 'r' gives the
// shortest digits that read back to `d`, and 'R' gives `precision` significant digits. NaN is
// printed without a sign and infinity with one.
std::string format_double(double d, char type, int precision, bool alt) {
  const bool upper = type == 'F' || type == 'E' || type == 'G';
  if (std::isnan(d)) return upper ? "NAN" : "nan";
  if (std::isinf(d)) return std::string(d < 0 ? "-" : "") + (upper ? "INF" : "inf");
  if (type != 'r' && type != 'R') return printf_double(d, type, precision, alt);

  std::string sign = std::signbit(d) ? "-" : "";
  std::string digits;
  int decpt;
  if (type == 'r') {
    char buf[64];
    // std::to_chars in scientific form without a precision gives the shortest round-trip digits,
    // e.g. "1e-01" for 0.1. The sign is kept out of the digits and taken from signbit, so -0.0
    // prints as "-0.0".
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    split_scientific(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), digits, decpt);
    // Exponent form is used below 1e-4 and from 1e16. 1e-05 has decpt -4 and takes an exponent;
    // 0.0001 has decpt -3 and stays "0.0001"; 1e16 has decpt 17.
    return sign + layout(digits, decpt, decpt <= -4 || decpt > 16, 0, true, alt);
  }
  // A precision of zero counts as one significant digit.
  if (precision == 0) precision = 1;
  // %.{p-1}e rounds to exactly p significant digits, and the trailing zeros it leaves are then
  // stripped down to one digit. For 1234.5 at precision 2 the text is "1.2e+03", giving digits
  // "12" and decpt 4.
  split_scientific(printf_double(std::fabs(d), 'e', precision - 1, false), digits, decpt);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero places its point right after its single digit and lays out as "0.0".
  if (digits == "0") decpt = 1;
  // Exponent form is used when the point falls past the significant digits. 1234.5 at precision 2
  // has decpt 4 > 1 and reads "1.2e+03", while 1.0 has decpt 1 and reads "1.0". With '#',
  // vdigits_end = precision restores the stripped zeros.
  const bool use_exp = decpt <= -4 || decpt > precision - 1;
  return sign + layout(digits, decpt, use_exp, alt ? precision : 0, true, alt);
}

}  // namespace detail

namespace {

// Every formatting error in this file leaves through here as a FormatError.
[[noreturn]] void fail(std::string message) { throw FormatError(std::move(message)); }

// Pads `text` to `width` code points with `fill`: '<' left, '>' right,
// '^' centred (extra on the right).
std::string align_text(std::string text, std::size_t width, char32_t fill, char align) {
  const std::size_t len = length(text);
  if (len >= width) return text;
  const std::size_t pad = width - len;
  std::size_t left = align == '>' ? pad : align == '^' ? pad / 2 : 0;
  std::string fill_text;
  append_utf8(fill_text, fill);
  std::string out;
  for (std::size_t i = 0; i < left; ++i) out += fill_text;
  out += text;
  for (std::size_t i = left; i < pad; ++i) out += fill_text;
  return out;
}

// Digits are produced least significant first and then reversed. The do-while yields "0" for zero.
// `base` must lie between 2 and 16 for the digit table.
std::string magnitude_digits(std::uint64_t v, int base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  do {
    out += digits[v % static_cast<std::uint64_t>(base)];
    v /= static_cast<std::uint64_t>(base);
  } while (v != 0);
  return std::string(out.rbegin(), out.rend());
}

std::uint64_t magnitude(std::int64_t v) {
  // Negating in unsigned arithmetic gives 9223372036854775808 for INT64_MIN, which has no positive
  // int64_t.
  return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Parses a decimal run at `pos`; returns -1 when there is none. A value
// past `limit` raises Error(too_big).
template <class Error = FormatError>
long long parse_number(std::string_view s, std::size_t& pos, const char* too_big,
                       long long limit = INT_MAX) {
  // The function leaves `pos` just after the digits. It throws as soon as the running value passes
  // `limit`; because limit is at most INT_MAX, the value stays far from overflowing long long.
  // With MAX_PERCENT_FIELD, "1048577" throws on its last digit.
  if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return -1;
  long long v = 0;
  for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
    v = v * 10 + (s[pos] - '0');
    if (v > limit) throw Error(too_big);
  }
  return v;
}

// ------------------------------------------------------------------ str % args

struct PercentSpec {
  // Flags as read from the template; they may come in any order and may repeat.
  bool ljust = false, zero = false, plus = false, space = false, alt = false;
  // -1 marks an absent width or precision.
  long long width = -1, precision = -1;
  char32_t type = 0;
};

// Lays out sign, prefix and body to `width` code points. A sign appears only for numeric
// conversions: '-' when `negative`, else '+', else ' '. '-' (ljust) wins over '0'. Zero padding
// goes between the prefix and the digits, so "%#08x" of 255 gives prefix "0x", body "ff", four
// zeros: "0x0000ff".
std::string percent_output(const PercentSpec& spec, bool negative, std::string_view prefix,
                           std::string_view body, bool numeric) {
  std::string sign;
  if (numeric) {
    if (negative) sign = "-";
    else if (spec.plus) sign = "+";
    else if (spec.space) sign = " ";
  }
  // Sign and prefix are ASCII, so their byte counts equal their code-point counts.
  const std::size_t len = sign.size() + prefix.size() + length(body);
  const std::size_t width = spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width);
  std::string out;
  if (width <= len) {
    out.append(sign).append(prefix).append(body);
  } else if (spec.ljust) {
    out.append(sign).append(prefix).append(body).append(width - len, ' ');
  } else if (numeric && spec.zero) {
    out.append(sign).append(prefix).append(width - len, '0').append(body);
  } else {
    out.append(width - len, ' ').append(sign).append(prefix).append(body);
  }
  return out;
}

// Gives e.g. "%x", for the error messages below.
std::string conversion_name(char32_t type) {
  std::string s = "%";
  append_utf8(s, type);
  return s;
}

std::string percent_integer(const PercentSpec& spec, const Value& v) {
  const char type = static_cast<char>(spec.type);
  const bool decimal = type == 'd' || type == 'i' || type == 'u';
  bool negative = false;
  std::string digits;
  // Integers and booleans (as 0 and 1) accept every integer conversion; floats accept only the
  // decimal ones.
  if (v.is_int() || v.is_bool()) {
    const std::int64_t i = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
    negative = i < 0;
    digits = magnitude_digits(magnitude(i), decimal ? 10 : type == 'o' ? 8 : 16, type == 'X');
  } else if (v.is_float() && decimal) {
    const double d = v.as_float();
    if (std::isnan(d)) fail("cannot convert float NaN to integer");
    if (std::isinf(d)) fail("cannot convert float infinity to integer");
    // A float is truncated toward zero before printing, so -3.7 gives "-3". %.0f of the truncated
    // value also handles magnitudes that do not fit in int64_t.
    const double t = std::trunc(d);
    negative = t < 0;
    digits = detail::format_double(std::fabs(t), 'f', 0, false);
  } else if (decimal) {
    fail(conversion_name(spec.type) + " format: a real number is required, not " + v.type_name());
  } else {
    fail(conversion_name(spec.type) + " format: an integer is required, not " + v.type_name());
  }
  // Precision is a minimum digit count padded with leading zeros, with the sign kept outside it:
  // "%.5d" of -42 gives "-00042".
  if (spec.precision > static_cast<long long>(digits.size()))
    digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
  std::string prefix;
  // '#' adds "0o", "0x" or "0X" to octal and hexadecimal only.
  if (spec.alt && !decimal) prefix = type == 'o' ? "0o" : type == 'x' ? "0x" : "0X";
  return percent_output(spec, negative, prefix, digits, true);
}

std::string percent_float(const PercentSpec& spec, const Value& v) {
  double d;
  if (v.is_float()) d = v.as_float();
  else if (v.is_int()) d = static_cast<double>(v.as_int());
  else if (v.is_bool()) d = v.as_bool() ? 1.0 : 0.0;
  else fail("must be real number, not " + v.type_name());
  std::string body = detail::format_double(d, static_cast<char>(spec.type),
                                           spec.precision < 0 ? 6 : static_cast<int>(spec.precision),
                                           spec.alt);
  // The sign is cut from the printed text so that percent_output can place it together with the
  // '+', ' ' and '0' flags.
  const bool negative = !body.empty() && body[0] == '-';
  if (negative) body.erase(0, 1);
  return percent_output(spec, negative, {}, body, true);
}

std::string percent_char(const PercentSpec& spec, const Value& v) {
  std::string text;
  // An int or bool must be a code point in 0..0x10FFFF and is encoded as UTF-8. A string must have
  // exactly one code point. The result is not numeric, so sign and '0' flags have no effect.
  if (v.is_int() || v.is_bool()) {
    const std::int64_t i = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
    if (i < 0 || i > 0x10FFFF) fail("%c arg not in range(0x110000)");
    append_utf8(text, static_cast<char32_t>(i));
  } else if (v.is_string() && length(v.as_string()) == 1) {
    text = v.as_string();
  } else {
    fail("%c requires int or char");
  }
  return percent_output(spec, false, {}, text, false);
}

std::string percent_text(const PercentSpec& spec, std::string text) {
  // Precision truncates to that many code points before padding: "%.2s" of "héllo" gives "hé".
  if (spec.precision >= 0) text = std::string(cut(text, static_cast<std::size_t>(spec.precision)));
  return percent_output(spec, false, {}, text, false);
}

// One pass over a %-template. `positional` is the argument tuple; `named`,
// when set, the mapping (which then also serves as the single argument).
std::string percent_impl(std::string_view fmt, const List* positional, const Map* named) {
  std::string out;
  std::size_t next_arg = 0;
  // In the mapping form the mapping itself counts as one positional argument that can be taken
  // once, so a bare "%s" formats the whole mapping.
  const std::size_t arg_count = positional ? positional->size() : 1;
  bool single_available = positional == nullptr;
  Value mapping_value;
  // Returns the next positional argument or raises "not enough arguments". The mapping is copied
  // into mapping_value so that the returned reference outlives the call.
  auto next_positional = [&]() -> const Value& {
    if (positional) {
      if (next_arg >= arg_count) fail("not enough arguments for format string");
      return (*positional)[next_arg++];
    }
    if (!single_available) fail("not enough arguments for format string");
    single_available = false;
    mapping_value = *named;
    return mapping_value;
  };

  std::size_t pos = 0;
  std::size_t cp_index = 0;  // code-point index of `pos`, for messages
  while (pos < fmt.size()) {
    // '%' is ASCII and never occurs inside a multi-byte UTF-8 sequence, so a byte search finds it.
    // cp_index advances by the code-point length of each literal.
    const std::size_t pct = fmt.find('%', pos);
    const std::string_view literal = fmt.substr(pos, pct == std::string_view::npos ? pct : pct - pos);
    out += literal;
    cp_index += length(literal);
    if (pct == std::string_view::npos) break;
    pos = pct + 1;
    ++cp_index;
    if (pos >= fmt.size()) fail("incomplete format");
    // "%%" is a literal percent sign and takes no argument.
    if (fmt[pos] == '%') {
      out += '%';
      ++pos;
      ++cp_index;
      continue;
    }
    const std::size_t spec_start = pos;
    const Value* arg = nullptr;
    // The key runs to the matching ')', counting nested parentheses, so "%(a(b))s" looks up
    // "a(b)". Only the mapping form accepts keys.
    if (fmt[pos] == '(') {
      if (!named) fail("format requires a mapping");
      int depth = 1;
      std::size_t key_start = ++pos;
      while (pos < fmt.size() && depth > 0) {
        if (fmt[pos] == '(') ++depth;
        else if (fmt[pos] == ')') --depth;
        ++pos;
      }
      if (depth > 0) fail("incomplete format key");
      const std::string_view key = fmt.substr(key_start, pos - 1 - key_start);
      arg = named->find(key);
      // A missing key raises a FormatError whose text is the key's repr, such as 'x'.
      if (!arg) fail(repr_str(key));
      // Python stops treating the mapping as a positional argument here.
      single_available = false;
    }
    PercentSpec spec;
    for (; pos < fmt.size(); ++pos) {
      const char c = fmt[pos];
      if (c == '-') spec.ljust = true;
      else if (c == '+') spec.plus = true;
      else if (c == ' ') spec.space = true;
      else if (c == '#') spec.alt = true;
      else if (c == '0') spec.zero = true;
      else break;
    }
    if (pos < fmt.size() && fmt[pos] == '*') fail("* width and precision are not supported");
    // A width or precision above MAX_PERCENT_FIELD raises FormatFieldTooBigError rather than a
    // plain FormatError.
    spec.width = parse_number<FormatFieldTooBigError>(fmt, pos, "width too big", MAX_PERCENT_FIELD);
    if (pos < fmt.size() && fmt[pos] == '.') {
      ++pos;
      if (pos < fmt.size() && fmt[pos] == '*') fail("* width and precision are not supported");
      // A '.' with no digits means precision 0, so "%.f" prints no fraction.
      spec.precision = std::max(
          0LL, parse_number<FormatFieldTooBigError>(fmt, pos, "precision too big", MAX_PERCENT_FIELD));
    }
    while (pos < fmt.size() && (fmt[pos] == 'h' || fmt[pos] == 'l' || fmt[pos] == 'L')) ++pos;
    // Length modifiers h, l and L are skipped above; a template that ends before the type
    // character is incomplete.
    if (pos >= fmt.size()) fail("incomplete format");
    // This is the code-point index of the type character, used in the error message. In "ab%5y",
    // cp_index is 3 at the spec, the spec "5" has one code point, so 'y' sits at index 4.
    const std::size_t type_at = cp_index + length(fmt.substr(spec_start, pos - spec_start));
    // The type is read as a whole code point, so a non-ASCII type character is reported whole and
    // cp_index moves past it by one.
    spec.type = next_code_point(fmt, pos);
    cp_index = type_at + 1;
    // A conversion without a key takes the next positional argument. The argument is consumed
    // before the type is checked.
    if (!arg) arg = &next_positional();
    switch (spec.type) {
      case 's': out += percent_text(spec, str(*arg)); break;
      case 'r': out += percent_text(spec, repr(*arg)); break;
      case 'a': out += percent_text(spec, detail::ascii_escape(repr(*arg))); break;
      case 'c': out += percent_char(spec, *arg); break;
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        out += percent_integer(spec, *arg);
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        out += percent_float(spec, *arg);
        break;
      // Produces e.g. "unsupported format character 'y' (0x79) at index 4".
      default: {
        std::string ch;
        append_utf8(ch, spec.type);
        char code[16];
        std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(spec.type));
        fail("unsupported format character '" + ch + "' (" + code + ") at index " +
             std::to_string(type_at));
      }
    }
  }
  // Only the tuple form reports arguments left over; the mapping form never does.
  if (positional && next_arg < arg_count)
    fail("not all arguments converted during string formatting");
  return out;
}

// ------------------------------------------------------------------ str.format

struct FormatSpec {
  char32_t fill = ' ';
  // Stays 0 until parse_spec fills in the default alignment of the value's kind.
  char align = 0;
  char sign = 0;
  bool alt = false;
  // An explicit fill turns off the '0' shortcut before the width.
  bool fill_given = false;
  long long width = -1;
  // ',' or '_', or 0 for no grouping.
  char grouping = 0;
  long long precision = -1;
  // Stays 0 only for a float spec without a type, which means the repr-style layout.
  char32_t type = 0;
};

// '=' places the padding between sign/prefix and the digits.
bool is_align(char32_t c) { return c == '<' || c == '>' || c == '^' || c == '='; }

void check_grouping(const FormatSpec& spec);

// Reads [[fill]align][sign][#][0][width][grouping][.precision][type]. default_align and
// default_type depend on the value's kind, and type_name appears only in error text.
FormatSpec parse_spec(std::string_view s, std::string_view type_name, char default_align,
                      char default_type) {
  FormatSpec spec;
  std::size_t pos = 0;
  if (!s.empty()) {
    std::size_t p = 0;
    const char32_t first = next_code_point(s, p);
    // A fill is any single code point followed by an alignment character, so "*^10" gives fill '*'
    // and align '^', and a two-byte "é" can be a fill. Otherwise the first character may be the
    // alignment on its own.
    if (p < s.size() && is_align(static_cast<unsigned char>(s[p]))) {
      spec.fill = first;
      spec.fill_given = true;
      spec.align = s[p];
      pos = p + 1;
    } else if (is_align(first)) {
      spec.align = static_cast<char>(first);
      pos = 1;
    }
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) spec.sign = s[pos++];
  if (pos < s.size() && s[pos] == '#') {
    spec.alt = true;
    ++pos;
  }
  // Without an explicit fill, a '0' before the width makes '0' the fill. For numbers (default '>')
  // with no alignment it also selects '=', so format(-42, '06') gives "-00042". For text (default
  // '<'), "05" pads "ab" to "ab000".
  if (!spec.fill_given && pos < s.size() && s[pos] == '0') {
    spec.fill = '0';
    if (!spec.align && default_align == '>') spec.align = '=';
    ++pos;
  }
  // A width or precision past INT_MAX raises "Too many decimal digits in format string".
  spec.width = parse_number(s, pos, "Too many decimal digits in format string");
  if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) {
    spec.grouping = s[pos++];
    if (pos < s.size() && (s[pos] == ',' || s[pos] == '_'))
      fail("Cannot specify both ',' and '_'.");
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    spec.precision = parse_number(s, pos, "Too many decimal digits in format string");
    if (spec.precision < 0) fail("Format specifier missing precision");
  }
  // Whatever remains must be exactly one code point, the type; "10xy" raises "Invalid format
  // specifier '10xy' for object of type ...".
  if (pos < s.size()) {
    std::size_t p = pos;
    spec.type = next_code_point(s, p);
    if (p != s.size())
      fail("Invalid format specifier '" + std::string(s) + "' for object of type '" +
           std::string(type_name) + "'");
  }
  // The defaults are filled in before check_grouping, so it judges the effective type.
  if (!spec.align) spec.align = default_align;
  if (!spec.type) spec.type = static_cast<unsigned char>(default_type);
  check_grouping(spec);
  return spec;
}

std::string type_char(char32_t type) {
  std::string s;
  append_utf8(s, type);
  return s;
}

[[noreturn]] void unknown_code(char32_t type, std::string_view type_name) {
  fail("Unknown format code '" + type_char(type) + "' for object of type '" +
       std::string(type_name) + "'");
}

// Grouping suits decimal types; "_" also bin/oct/hex (every four digits).
void check_grouping(const FormatSpec& spec) {
  // Type 0 is the float default and allows both separators. 'n' and 's' allow none, giving e.g.
  // "Cannot specify ',' with 's'."
  if (!spec.grouping) return;
  switch (spec.type) {
    case 0: case 'd': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
      return;
    case 'b': case 'o': case 'x': case 'X':
      if (spec.grouping == '_') return;
      break;
    default:
      break;
  }
  fail(std::string("Cannot specify '") + spec.grouping + "' with '" + type_char(spec.type) + "'.");
}

// Inserts `sep` every `every` digits from the right of `digits` (ASCII).
std::string group_digits(std::string_view digits, char sep, std::size_t every) {
  // A separator goes before each digit whose count of remaining digits is a multiple of `every`:
  // "1234567" with 3 gives "1,234,567".
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % every == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// Sign, prefix ("0x"), the integer digits, and the rest (fraction, exponent,
// "%"), assembled with grouping, fill and alignment.
std::string assemble_number(const FormatSpec& spec, bool negative, std::string_view prefix,
                            std::string integer, std::string_view rest, std::size_t every) {
  // Sign '-' is the default and shows only on negative values.
  std::string sign;
  if (negative) sign = "-";
  else if (spec.sign == '+') sign = "+";
  else if (spec.sign == ' ') sign = " ";
  const std::size_t width = spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width);
  if (spec.grouping && !integer.empty()) {  // inf and nan have no digits to group
    std::string grouped = group_digits(integer, spec.grouping, every);
    // With '=' and a '0' fill, the padding zeros are grouped too. Zeros are added to the digits
    // and regrouped until the whole reaches width: format(1234, '09,') goes "1,234", "01,234",
    // "001,234", "0,001,234". The result can pass width by one separator.
    if (spec.align == '=' && spec.fill == '0') {
      const std::size_t fixed = sign.size() + prefix.size() + rest.size();
      while (fixed + grouped.size() < width) {
        integer.insert(0, 1, '0');
        grouped = group_digits(integer, spec.grouping, every);
      }
    }
    integer = std::move(grouped);
  }
  std::string body = integer + std::string(rest);
  // Here the fill goes between sign/prefix and body; `rest` is ASCII, so its byte count serves as
  // its length.
  if (spec.align == '=') {
    const std::size_t len = sign.size() + prefix.size() + length(body);
    std::string fill;
    for (std::size_t i = len; i < width; ++i) append_utf8(fill, spec.fill);
    return sign + std::string(prefix) + fill + body;
  }
  return align_text(sign + std::string(prefix) + body, width, spec.fill, spec.align);
}

std::string format_int(std::int64_t i, const FormatSpec& spec, std::string_view type_name);

// 'n' is laid out as 'g'. '%' becomes 'f' on the value times 100, with '%' appended. With no type,
// a spec without precision gives repr's shortest digits, and one with precision gives the 'R'
// layout.
std::string format_float(double d, FormatSpec spec, std::string_view type_name) {
  char type = static_cast<char>(spec.type);
  switch (spec.type) {
    case 0: case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%': case 'n': break;
    default: unknown_code(spec.type, type_name);
  }
  std::string body;
  bool percent = false;
  if (type == 0) {
    body = spec.precision < 0 ? detail::format_double(d, 'r', 0, spec.alt)
                              : detail::format_double(d, 'R', static_cast<int>(spec.precision), spec.alt);
  } else {
    if (type == '%') {
      percent = true;
      d *= 100;
      type = 'f';
    } else if (type == 'n') {
      type = 'g';
    }
    body = detail::format_double(d, type, spec.precision < 0 ? 6 : static_cast<int>(spec.precision),
                                 spec.alt);
  }
  // The sign is cut off so that assemble_number can place it with the sign option and '=' padding.
  const bool negative = !body.empty() && body[0] == '-';
  if (negative) body.erase(0, 1);
  if (percent) body += '%';
  // The integer part is the leading run of digits; the rest is kept as is.
  std::size_t int_end = 0;
  while (int_end < body.size() && body[int_end] >= '0' && body[int_end] <= '9') ++int_end;
  // The integer part is the leading run of digits: "1234.5" splits into "1234" and ".5", "1.2e+03"
  // into "1" and ".2e+03", "inf" into "" and "inf". Grouping is every three digits.
  return assemble_number(spec, negative, {}, body.substr(0, int_end), body.substr(int_end), 3);
}

std::string format_int(std::int64_t i, const FormatSpec& spec, std::string_view type_name) {
  // Float types convert the integer to double and keep the same spec, so precision is allowed for
  // them.
  switch (spec.type) {
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
      return format_float(static_cast<double>(i), spec, type_name);
    case 'd': case 'n': case 'b': case 'o': case 'x': case 'X': case 'c': break;
    default: unknown_code(spec.type, type_name);
  }
  if (spec.precision >= 0) fail("Precision not allowed in integer format specifier");
  // 'c' turns the integer into one code point. '=' is treated as '>', since a character carries no
  // sign.
  if (spec.type == 'c') {
    if (spec.sign) fail("Sign not allowed with integer format specifier 'c'");
    if (spec.alt) fail("Alternate form (#) not allowed with integer format specifier 'c'");
    if (i < 0 || i > 0x10FFFF) fail("%c arg not in range(0x110000)");
    std::string text;
    append_utf8(text, static_cast<char32_t>(i));
    return align_text(text, spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width), spec.fill,
                      spec.align == '=' ? '>' : spec.align);
  }
  int base = 10;
  std::string prefix;
  switch (spec.type) {
    case 'b': base = 2; prefix = "0b"; break;
    case 'o': base = 8; prefix = "0o"; break;
    case 'x': base = 16; prefix = "0x"; break;
    case 'X': base = 16; prefix = "0X"; break;
    default: break;
  }
  // 'd' and 'n' count as decimal; only the prefixes of 'b', 'o', 'x' and 'X' survive '#'.
  const bool decimal = base == 10;
  if (!spec.alt) prefix.clear();
  // Groups every three digits in decimal and every four otherwise; format(255, '#x') gives "0xff".
  return assemble_number(spec, i < 0, prefix, magnitude_digits(magnitude(i), base, spec.type == 'X'),
                         {}, decimal ? 3 : 4);
}

std::string format_text(const std::string& s, const FormatSpec& spec) {
  // Text accepts only type 's' (its default). Precision truncates to that many code points before
  // alignment.
  if (spec.type != 's') unknown_code(spec.type, "str");
  if (spec.sign) fail("Sign not allowed in string format specifier");
  if (spec.alt) fail("Alternate form (#) not allowed in string format specifier");
  if (spec.align == '=') fail("'=' alignment not allowed in string format specifier");
  std::string text = spec.precision >= 0 ? std::string(cut(s, static_cast<std::size_t>(spec.precision))) : s;
  return align_text(std::move(text), spec.width < 0 ? 0 : static_cast<std::size_t>(spec.width),
                    spec.fill, spec.align);
}

// format(value, spec) for the kinds a Value holds.
std::string format_value(const Value& v, std::string_view spec_text) {
  // An empty spec returns str(v) for every kind. A boolean with a non-empty spec is formatted as
  // the integer 0 or 1.
  if (spec_text.empty()) return str(v);
  switch (v.kind()) {
    case Value::Kind::String:
      return format_text(v.as_string(), parse_spec(spec_text, "str", '<', 's'));
    case Value::Kind::Int:
      return format_int(v.as_int(), parse_spec(spec_text, "int", '>', 'd'), "int");
    case Value::Kind::Bool:
      return format_int(v.as_bool() ? 1 : 0, parse_spec(spec_text, "bool", '>', 'd'), "bool");
    case Value::Kind::Float:
      // The float default type 0 selects the repr-style layout in format_float.
      return format_float(v.as_float(), parse_spec(spec_text, "float", '>', 0), "float");
    // Other kinds reject any non-empty spec.
    default:
      fail("unsupported format string passed to " + v.type_name() + ".__format__");
  }
}

// Renders one str.format template against the caller's arguments. The numbering state is shared by
// the template and every nested spec, so each str_format call builds a fresh Formatter.
class Formatter {
 public:
  Formatter(const Map& named, const List& positional) : named_(named), positional_(positional) {}

  std::string render(std::string_view fmt, int depth) {
    // `depth` limits nesting. str_format passes 2, so a spec may hold fields one level deep
    // ("{:{w}}"), but a field inside such a nested field's spec ("{:{w:{x}}}") renders at 0 and
    // fails.
    if (depth <= 0) fail("Max string recursion exceeded");
    std::string out;
    std::size_t pos = 0;
    while (pos < fmt.size()) {
      const char c = fmt[pos++];
      // Bytes other than braces are copied unchanged, so UTF-8 text passes through intact.
      if (c != '{' && c != '}') {
        out += c;
        continue;
      }
      const bool at_end = pos >= fmt.size();
      // "}}" yields one '}'; any other '}' is an error.
      if (c == '}') {
        if (at_end || fmt[pos] != '}') fail("Single '}' encountered in format string");
        out += '}';
        ++pos;
        continue;
      }
      if (at_end) fail("Single '{' encountered in format string");
      if (fmt[pos] == '{') {
        out += '{';
        ++pos;
        continue;
      }
      out += field(fmt, pos, depth);
    }
    return out;
  }

 private:
  // Parses and renders one replacement field; `pos` is just after its '{'.
  std::string field(std::string_view fmt, std::size_t& pos, int depth) {
    // Inside "[...]" the characters '}', ':', '!' and '{' do not end the name, so "{a[:]}" names
    // key ":" of a.
    const std::size_t name_start = pos;
    char end = 0;
    while (pos < fmt.size()) {
      const char c = fmt[pos++];
      if (c == '{') fail("unexpected '{' in field name");
      if (c == '[') {
        while (pos < fmt.size() && fmt[pos] != ']') ++pos;
        continue;
      }
      if (c == '}' || c == ':' || c == '!') {
        end = c;
        break;
      }
    }
    if (!end) fail("expected '}' before end of string");
    const std::string_view name = fmt.substr(name_start, pos - 1 - name_start);
    char32_t conversion = 0;
    std::string_view spec;
    bool spec_has_fields = false;
    if (end == '!' || end == ':') {
      bool closed = false;
      if (end == '!') {
        if (pos >= fmt.size()) fail("end of string while looking for conversion specifier");
        // The conversion is one code point, followed either by '}', which ends the field, or by
        // ':', which starts the spec.
        conversion = next_code_point(fmt, pos);
        if (pos < fmt.size()) {
          const char c = fmt[pos++];
          if (c == '}') closed = true;
          else if (c != ':') fail("expected ':' after conversion specifier");
        }
      }
      if (!closed) {
        // The spec runs to the matching '}', counting nested braces; spec_has_fields marks a
        // nested field to render first.
        const std::size_t spec_start = pos;
        int count = 1;
        while (pos < fmt.size() && count > 0) {
          const char c = fmt[pos++];
          if (c == '{') {
            spec_has_fields = true;
            ++count;
          } else if (c == '}') {
            --count;
          }
        }
        if (count > 0) fail("unmatched '{' in format spec");
        spec = fmt.substr(spec_start, pos - 1 - spec_start);
      }
    }
    Value converted;
    // The name is resolved before the conversion is checked, so a missing name is reported first.
    // `converted` keeps the converted value alive for `value`.
    const Value* value = &lookup(name);
    switch (conversion) {
      case 0: break;
      case 's': converted = str(*value); value = &converted; break;
      case 'r': converted = repr(*value); value = &converted; break;
      case 'a': converted = detail::ascii_escape(repr(*value)); value = &converted; break;
      default: fail("Unknown conversion specifier " + type_char(conversion));
    }
    // A nested spec is rendered with depth - 1 against the same arguments and numbering, then
    // applied.
    if (spec_has_fields) return format_value(*value, render(spec, depth - 1));
    return format_value(*value, spec);
  }

  const Value& argument(std::string_view first) {
    // An empty name takes the next automatic index and an all-digit name is a manual index; mixing
    // the two styles in one template fails either way.
    if (first.empty()) {
      if (manual_) fail("cannot switch from manual field specification to automatic field numbering");
      automatic_ = true;
      return positional(next_auto_++);
    }
    if (first.find_first_not_of("0123456789") == std::string_view::npos) {
      if (automatic_) fail("cannot switch from automatic field numbering to manual field specification");
      manual_ = true;
      std::size_t index = 0;
      std::from_chars(first.data(), first.data() + first.size(), index);
      // More than 18 digits could overflow std::size_t in from_chars, so such an index is forced
      // out of range.
      if (first.size() > 18) index = positional_.size();
      return positional(index);
    }
    // Any other first part is a map key; a missing one raises a FormatError with the name's repr,
    // e.g. 'x'.
    const Value* v = named_.find(first);
    if (!v) fail(repr_str(first));
    return *v;
  }

  const Value& positional(std::size_t index) {
    if (index >= positional_.size())
      fail("Replacement index " + std::to_string(index) + " out of range for positional args tuple");
    return positional_[index];
  }

  const Value& lookup(std::string_view name) {
    // The first part runs to the first '.' or '['. Each "[key]" after it then indexes the value
    // found so far, as in "a[0][k]".
    const std::size_t first_end = std::min(name.find_first_of(".["), name.size());
    const Value* v = &argument(name.substr(0, first_end));
    std::size_t pos = first_end;
    while (pos < name.size()) {
      if (name[pos] == '.') fail("attribute access is not supported in format fields");
      // name[pos] == '['
      const std::size_t close = name.find(']', pos + 1);
      if (close == std::string_view::npos) fail("Missing ']' in format string");
      const std::string_view key = name.substr(pos + 1, close - pos - 1);
      if (key.empty()) fail("Empty attribute in format string");
      pos = close + 1;
      // After ']' only another '[' or the end is useful, since '.' is rejected when the loop
      // reaches it.
      if (pos < name.size() && name[pos] != '.' && name[pos] != '[')
        fail("Only '.' or '[' may follow ']' in format field specifier");
      v = &element(*v, key);
    }
    return *v;
  }

  static const Value& element(const Value& v, std::string_view key) {
    // A list needs an all-digit index below its size.
    const bool numeric = key.find_first_not_of("0123456789") == std::string_view::npos;
    if (const List* list = v.if_list()) {
      if (!numeric) fail("list indices must be integers or slices, not str");
      std::size_t index = 0;
      std::from_chars(key.data(), key.data() + key.size(), index);
      if (key.size() > 18 || index >= list->size()) fail("list index out of range");
      return (*list)[index];
    }
    // For a map, an all-digit key fails with the key without its leading zeros, "007" as 7 and
    // "000" as 0.
    if (const Map* map = v.if_map()) {
      // An all-digit key is an integer, which no text key of a Map equals.
      if (numeric) fail(std::string(key.substr(key.find_first_not_of('0') == std::string_view::npos
                                                   ? key.size() - 1
                                                   : key.find_first_not_of('0'))));
      const Value* found = map->find(key);
      if (!found) fail(repr_str(key));
      return *found;
    }
    fail("'" + v.type_name() + "' object is not subscriptable");
  }

  // References to the caller's arguments; a Formatter must not outlive them.
  const Map& named_;
  const List& positional_;
  // Record which numbering style the template has used so far.
  bool automatic_ = false, manual_ = false;
  std::size_t next_auto_ = 0;
};

}  // namespace

std::string percent_format(std::string_view fmt, const List& args) {
  // Each element of `args` is one positional argument.
  return percent_impl(fmt, &args, nullptr);
}

std::string percent_format(std::string_view fmt, const Map& named) {
  // Named conversions read from `named`; a template without them treats `named` as the single
  // argument.
  return percent_impl(fmt, nullptr, &named);
}

std::string str_format(std::string_view fmt, const Map& named, const List& positional) {
  // Nesting depth 2 allows fields inside a format spec, but not fields inside those.
  return Formatter(named, positional).render(fmt, 2);
}

}  // namespace vexo::pytext
