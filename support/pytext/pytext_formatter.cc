// str.format template parsing (_string.formatter_parser) and str.isidentifier.
#include "support/pytext/pytext.h"
#include "support/pytext/pytext_detail.h"

namespace vexo::pytext {
namespace {

[[noreturn]] void fail(const char* message) { throw FormatError(message); }

// The field after its "{": name, then "!c" and/or ":spec", up to its "}".
void parse_field(std::string_view s, std::size_t& pos, FormatterPiece& piece) {
  const std::size_t name_start = pos;
  char c = 0;
  bool terminated = false;
  while (pos < s.size()) {
    c = s[pos++];
    if (c == '{') fail("unexpected '{' in field name");
    if (c == '[') {
      while (pos < s.size() && s[pos] != ']') ++pos;
      continue;
    }
    if (c == '}' || c == ':' || c == '!') {
      terminated = true;
      break;
    }
  }
  piece.field_name = std::string(s.substr(name_start, pos - name_start - (terminated ? 1 : 0)));
  if (terminated && (c == '!' || c == ':')) {
    if (c == '!') {
      if (pos >= s.size()) fail("end of string while looking for conversion specifier");
      const std::size_t conv_start = pos;
      next_code_point(s, pos);
      piece.conversion = std::string(s.substr(conv_start, pos - conv_start));
      if (pos < s.size()) {
        const char after = s[pos++];
        if (after == '}') return;
        if (after != ':') fail("expected ':' after conversion specifier");
      }
    }
    const std::size_t spec_start = pos;
    int depth = 1;
    while (pos < s.size()) {
      const char d = s[pos++];
      if (d == '{') {
        ++depth;
      } else if (d == '}' && --depth == 0) {
        piece.format_spec = std::string(s.substr(spec_start, pos - 1 - spec_start));
        return;
      }
    }
    fail("unmatched '{' in format spec");
  }
  if (!terminated || c != '}') fail("expected '}' before end of string");
}

}  // namespace

std::vector<FormatterPiece> formatter_parser(std::string_view s) {
  std::vector<FormatterPiece> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    char c = 0;
    bool markup = false;
    while (pos < s.size()) {
      c = s[pos++];
      if (c == '{' || c == '}') {
        markup = true;
        break;
      }
    }
    const bool at_end = pos >= s.size();
    std::size_t len = pos - start;
    if (markup && c == '}' && (at_end || s[pos] != '}'))
      fail("Single '}' encountered in format string");
    if (markup && at_end && c == '{') fail("Single '{' encountered in format string");
    if (markup && !at_end) {
      if (s[pos] == c) {
        ++pos;  // "{{" or "}}": a literal brace, no field
        markup = false;
      } else {
        --len;
      }
    }
    FormatterPiece piece;
    piece.literal = std::string(s.substr(start, len));
    if (markup) parse_field(s, pos, piece);
    out.push_back(std::move(piece));
  }
  return out;
}

bool isidentifier(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < s.size()) {
    char32_t cp = 0;
    const std::size_t n = detail::decode(s, pos, cp);
    if (n == 0) return false;
    pos += n;
    const bool ok = first ? detail::in_ranges(detail::kXidStart, detail::kXidStartSize, cp)
                          : detail::in_ranges(detail::kXidContinue, detail::kXidContinueSize, cp);
    if (!ok) return false;
    first = false;
  }
  return true;
}

}  // namespace vexo::pytext
