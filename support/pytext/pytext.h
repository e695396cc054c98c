// Python-compatible text rules, so that messages, reprs and formatted numbers
// read exactly as the library's users expect from its documented behaviour.
//
//   vexo::pytext::strip("  a b \u3000")     -> "a b"   (Unicode white space)
//   vexo::pytext::length("héllo")           -> 5       (code points, not bytes)
//   vexo::pytext::float_repr(0.1)           -> "0.1";  float_repr(2.0) -> "2.0"
//   vexo::pytext::percent_format("%s=%r", {"a", "b"}) -> "a='b'"
//
// All text is UTF-8. Invalid UTF-8 bytes count as one code point each.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/errors/errors.h"
#include "support/value/value.h"

namespace vexo::pytext {

// Raised by the formatting functions for a template that does not fit its
// arguments (Python's TypeError / ValueError / KeyError of % and str.format).
class FormatError : public virtual Exception {
 public:
  explicit FormatError(std::string message) { set_message(std::move(message)); }
  std::string type_name() const override { return "FormatError"; }
};

// A %-field wider or more precise than MAX_PERCENT_FIELD: a FormatError that
// is also a ValueError ("width too big", "precision too big").
class FormatFieldTooBigError : public FormatError, public ValueError {
 public:
  using FormatError::FormatError;
  std::string type_name() const override { return "ValueError"; }
};

// The largest width or precision percent_format accepts. Python stops at
// 2**31 - 1; a message template from outside must not make fields of
// gigabytes, so the bound here is 2**20.
inline constexpr long long MAX_PERCENT_FIELD = 1 << 20;

// --- code points ---------------------------------------------------------
// Decodes the code point at `pos` and advances `pos`.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
// Number of code points.
std::size_t length(std::string_view s);
// The first `n` code points.
std::string_view cut(std::string_view s, std::size_t n);

// --- white space and case (str.isspace, str.strip, str.lower) ------------
bool is_space(char32_t cp);
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);
// Strips any of the characters in `chars` (Python's str.strip(chars)).
std::string_view strip_chars(std::string_view s, std::string_view chars);
std::string_view rstrip_chars(std::string_view s, std::string_view chars);
bool is_blank(std::string_view s);  // empty once stripped
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Unicode-aware lower case (simple case mapping).
std::string lower(std::string_view s);

// --- reprs ---------------------------------------------------------------
// repr() of a str: quotes chosen as Python does, escapes for control
// characters, backslashes and the chosen quote.
std::string repr_str(std::string_view s);
// repr() of bytes: b'...'.
std::string repr_bytes(std::string_view b);
// repr() of a float: shortest text that reads back to the same double, with
// ".0" on whole numbers, exponent form below 1e-4 and from 1e16, "inf", "nan".
std::string float_repr(double d);
// float(value) for a number, a boolean or a text that spells a decimal
// number (blanks around it allowed; "inf" and "nan" too, hexadecimal not).
// vexo::ValueError "could not convert string to float: '<text>'" for other
// text, vexo::TypeError "float() argument must be a string or a real number,
// not '<type>'" for any other value.
double to_float(const Value& value);
// %g-style formatting with the given precision (Python's "%.{p}g").
std::string format_g(double d, int precision = 6);

// --- formatting ----------------------------------------------------------
// printf-style formatting as Python's `str % args`: %s %r %a %d %i %u %f %F %e
// %E %g %G %x %X %o %c %% with flags, width and precision; `*` widths are not
// supported. Too few or too many arguments raise FormatError; a width or
// precision past MAX_PERCENT_FIELD raises FormatFieldTooBigError. Time and
// memory grow linearly with the output.
std::string percent_format(std::string_view fmt, const List& args);
// The same with named conversions, %(name)s, taking values from `named`.
// A template without named conversions formats `named` as a single argument.
std::string percent_format(std::string_view fmt, const Map& named);

// str.format(): fields {name}, {0}, {}, {name[key]}, {name[0]}, conversions
// !s and !r, and format specs of the [[fill]align][sign][width][.precision][type]
// kind. Field names resolve only map keys and list indices, never attributes.
// Missing names raise FormatError whose what() is the missing name in quotes.
std::string str_format(std::string_view fmt, const Map& named, const List& positional = {});

// One piece of a str.format template as _string.formatter_parser yields it:
// literal text, then (when a field follows) its name, format spec and
// conversion. "{{" and "}}" stay in the literal as one brace.
struct FormatterPiece {
  std::string literal;
  std::optional<std::string> field_name;  // nullopt: no field follows
  std::string format_spec;
  std::optional<std::string> conversion;  // the one character after "!"
  friend bool operator==(const FormatterPiece&, const FormatterPiece&) = default;
};
// Every piece of `fmt`, in order. A malformed template raises FormatError
// with Python's text ("Single '}' encountered in format string", "expected
// '}' before end of string", ...).
std::vector<FormatterPiece> formatter_parser(std::string_view fmt);

// str.isidentifier(): a first code point with XID_Start (or "_"), then code
// points with XID_Continue; the empty text is not an identifier.
bool isidentifier(std::string_view s);

// --- URLs ----------------------------------------------------------------
// urllib.parse.urlsplit: scheme (lower-cased), netloc, path, query, fragment.
struct SplitUrl {
  std::string scheme, netloc, path, query, fragment;
  // Host part of netloc, lower-cased, brackets of an IPv6 literal removed.
  std::string hostname() const;
  // Port of netloc, when present, numeric and at most 65535; std::nullopt otherwise.
  std::optional<int> port() const;
};
// Throws vexo::ValueError where Python raises ValueError: unbalanced
// brackets in the netloc, a bracketed host that is not an IPv6 address, or a
// non-ASCII character that NFKC turns into "/", "?", "#", "@" or ":" (such as
// U+FF0F FULLWIDTH SOLIDUS, which a host name decoder would read as "/").
SplitUrl urlsplit(std::string_view url);
// Percent-decoding (urllib.parse.unquote) and -encoding (quote with safe="").
std::string unquote(std::string_view s);
std::string quote(std::string_view s, std::string_view safe = "");

// --- shell patterns and path names ----------------------------------------
// fnmatch.fnmatchcase: whether all of `name` matches the shell pattern `pat`,
// case-sensitively and code point by code point: `*` any run (also empty, and
// across "/"), `?` one code point, `[set]` / `[!set]` one code point in / not
// in the set (ranges "a-z"; an unclosed "[" is literal). No escaping.
bool fnmatchcase(std::string_view name, std::string_view pat);
// PurePosixPath(path).name, .stem and .suffix: the final component (empty
// and "." components dropped), that component without its last suffix, and
// the last suffix with its dot ("" when none; a leading dot starts none).
std::string path_name(std::string_view path);
std::string path_stem(std::string_view path);
std::string path_suffix(std::string_view path);

}  // namespace vexo::pytext
