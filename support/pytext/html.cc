#include "support/pytext/html.h"

#include <algorithm>
#include <cstdint>

#include "support/pytext/html_detail.h"
#include "support/pytext/pytext.h"

namespace vexo::pytext {
namespace {

using detail::kDroppedCodePointCount;
using detail::kDroppedCodePoints;
using detail::kNamedReferenceCount;
using detail::kNamedReferences;
using detail::kNumericReplacementCount;
using detail::kNumericReplacements;

// Longest name run after '&' (in code points), as Python's pattern allows.
constexpr std::size_t kMaxNameLength = 32;

const char* find_named(std::string_view name) {
  const auto* begin = kNamedReferences;
  const auto* end = kNamedReferences + kNamedReferenceCount;
  const auto* it = std::lower_bound(begin, end, name, [](const detail::NamedReference& r,
                                                          std::string_view n) {
    return std::string_view(r.name) < n;
  });
  return it != end && std::string_view(it->name) == name ? it->value : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The text a numeric reference stands for.
void append_numeric(std::string& out, std::string_view digits, bool hex) {
  constexpr std::uint64_t kTooLarge = 0x110000;
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(hex ? hex_value(c) : c - '0');
    if (value >= kTooLarge) {
      value = kTooLarge;  // stays out of range, never overflows
    }
  }
  const auto code = static_cast<char32_t>(value);
  for (std::size_t i = 0; i < kNumericReplacementCount; ++i) {
    if (kNumericReplacements[i].code == code) {
      out += kNumericReplacements[i].value;
      return;
    }
  }
  if ((code >= 0xD800 && code <= 0xDFFF) || value >= kTooLarge) {
    append_utf8(out, U'\uFFFD');
    return;
  }
  if (std::binary_search(kDroppedCodePoints, kDroppedCodePoints + kDroppedCodePointCount, code)) {
    return;
  }
  append_utf8(out, code);
}

// Characters that end a name run.
bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' ||
         c == ';';
}

}  // namespace

std::string html_unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    std::size_t i = amp + 1;
    if (i < text.size() && text[i] == '#') {
      const bool hex = i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
      std::size_t start = i + (hex ? 2 : 1);
      std::size_t end = start;
      while (end < text.size() && (hex ? is_hex(text[end]) : is_digit(text[end]))) ++end;
      if (end == start) {  // "&#" or "&#x" without digits: left as it is
        out.push_back('&');
        pos = i;
        continue;
      }
      append_numeric(out, text.substr(start, end - start), hex);
      pos = end < text.size() && text[end] == ';' ? end + 1 : end;
      continue;
    }
    // A name: up to 32 code points that do not end a name, then an optional ';'.
    std::size_t end = i;
    std::size_t count = 0;
    while (end < text.size() && count < kMaxNameLength && !ends_name(text[end])) {
      next_code_point(text, end);
      ++count;
    }
    if (count == 0) {
      out.push_back('&');
      pos = i;
      continue;
    }
    if (end < text.size() && text[end] == ';') ++end;
    const std::string_view name = text.substr(i, end - i);
    pos = end;
    if (const char* value = find_named(name)) {
      out += value;
      continue;
    }
    // The longest known prefix of at least two characters; names are ASCII,
    // so prefixes are cut at bytes, and a non-ASCII byte ends the candidates.
    std::size_t ascii = 0;
    while (ascii < name.size() && static_cast<unsigned char>(name[ascii]) < 0x80) ++ascii;
    bool found = false;
    for (std::size_t x = std::min(ascii, name.size() - 1); x >= 2; --x) {
      if (const char* value = find_named(name.substr(0, x))) {
        out += value;
        out.append(name.substr(x));
        found = true;
        break;
      }
    }
    if (!found) {
      out.push_back('&');
      out.append(name);
    }
  }
  return out;
}

}  // namespace vexo::pytext
