// Code points, white space, case, reprs and URL splitting with Python's rules.
#include "support/pytext/pytext.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/errors/errors.h"
#include "support/pytext/pytext_detail.h"

namespace vexo::pytext {
namespace detail {

// Ranges must be sorted by first and not overlap: upper_bound finds the first range starting after
// cp, and cp is inside only if the range just before it reaches cp. With ranges [10,20] and
// [30,40], cp 25 follows the first range, fails 25 <= 20, and is outside.
bool in_ranges(const CodeRange* ranges, std::size_t n, char32_t cp) {
  const CodeRange* end = ranges + n;
  const CodeRange* it = std::upper_bound(
      ranges, end, cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

// The last run starting at or before cp applies only when cp lies within it and a whole number of
// strides from its first code point; then delta is added. Code points covered by no run map to
// themselves.
char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const LowerRun* end = kLowerRuns + kLowerRunsSize;
  const LowerRun* it = std::upper_bound(
      kLowerRuns, end, cp, [](char32_t c, const LowerRun& r) { return c < r.first; });
  if (it == kLowerRuns) return cp;
  const LowerRun& r = *(it - 1);
  if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

// Decodes one UTF-8 sequence at pos into cp and returns its length, or 0 when the bytes are not
// valid UTF-8; on failure cp holds the lead byte, which callers use for escaping. pos must be
// below s.size().
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  cp = c;
  if (c < 0x80) return 1;
  std::size_t n;
  char32_t value, min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, value = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, value = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, value = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte, or a lead byte of 0xF8 and above, starts no sequence.
    return 0;
  }
  // A sequence cut off by the end of s is invalid rather than read past the end.
  if (pos + n > s.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 builds value 0, below the
  // two-byte minimum 0x80, so it is refused.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return n;
}

namespace {

void append_escape(std::string& out, char32_t cp) {
  char buf[12];
  if (cp <= 0xFF) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp <= 0xFFFF) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

}  // namespace

std::string ascii_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp;
    const std::size_t n = decode(s, pos, cp);
    if (n == 0) {
      append_escape(out, 0xDC00 + cp);  // how Python shows an undecodable byte
      ++pos;
    } else {
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else {
        append_escape(out, cp);
      }
      pos += n;
    }
  }
  return out;
}

}  // namespace detail

// --- code points ---------------------------------------------------------

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return 0;
  char32_t cp;
  const std::size_t n = detail::decode(s, pos, cp);
  // An invalid byte is consumed alone and reads as U+FFFD, so iteration always advances.
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF cannot be encoded and are written as U+FFFD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Counts code points as next_code_point walks them, each invalid byte counting as one.
std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

// The byte prefix holding the first n code points, never splitting a valid sequence; an n past the
// end returns all of s.
std::string_view cut(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (; n > 0 && pos < s.size(); --n) next_code_point(s, pos);
  return s.substr(0, pos);
}

// --- white space and case ------------------------------------------------

bool is_space(char32_t cp) {
  // ASCII white space is tab through carriage return plus 0x1C to 0x20; beyond ASCII it is the
  // fixed list below and U+2000 to U+200A.
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte offset where the trailing run of code points matching `pred` begins.
template <class Pred>
std::size_t trailing_start(std::string_view s, Pred pred) {
  // end moves past each code point that fails pred, so it stops just after the last non-matching
  // one, or stays 0 when all match.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t cp = next_code_point(s, pos);
    if (!pred(cp)) end = pos;
  }
  return end;
}

template <class Pred>
std::size_t leading_end(std::string_view s, Pred pred) {
  // next advances on a copy so pos stays before the first code point that fails pred.
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!pred(next_code_point(s, next))) break;
    pos = next;
  }
  return pos;
}

struct InChars {
  std::string_view chars;
  // Linear scan of chars for each tested code point, decoding chars as UTF-8 so multibyte
  // characters match as wholes.
  bool operator()(char32_t cp) const {
    for (std::size_t pos = 0; pos < chars.size();)
      if (next_code_point(chars, pos) == cp) return true;
    return false;
  }
};

}  // namespace

std::string_view lstrip(std::string_view s) { return s.substr(leading_end(s, is_space)); }

std::string_view rstrip(std::string_view s) { return s.substr(0, trailing_start(s, is_space)); }

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

// Leading and then trailing runs of code points found in chars are cut; an empty chars strips
// nothing.
std::string_view strip_chars(std::string_view s, std::string_view chars) {
  s = s.substr(leading_end(s, InChars{chars}));
  return rstrip_chars(s, chars);
}

std::string_view rstrip_chars(std::string_view s, std::string_view chars) {
  return s.substr(0, trailing_start(s, InChars{chars}));
}

// True for empty text and for text made only of white space.
bool is_blank(std::string_view s) { return lstrip(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

namespace {

constexpr char32_t kCapitalSigma = 0x3A3;

bool is_cased(char32_t cp) {
  return detail::in_ranges(detail::kCased, detail::kCasedSize, cp);
}
bool is_case_ignorable(char32_t cp) {
  return detail::in_ranges(detail::kCaseIgnorable, detail::kCaseIgnorableSize, cp);
}

// Python's Final_Sigma context: a cased letter before (case-ignorable ones
// skipped) and none after.
bool is_final_sigma(const std::u32string& cps, std::size_t i) {
  // Walks left over case-ignorable code points to find a cased one, then right to make sure no
  // cased one follows; a sigma with nothing cased before it is never final.
  std::size_t j = i;
  while (j > 0 && is_case_ignorable(cps[j - 1])) --j;
  if (j == 0 || !is_cased(cps[j - 1])) return false;
  j = i + 1;
  while (j < cps.size() && is_case_ignorable(cps[j])) ++j;
  return j == cps.size() || !is_cased(cps[j]);
}

}  // namespace

std::string lower(std::string_view s) {
  // All-ASCII text takes the byte-wise path, which gives the same result.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ascii_lower(s);
  // Decoded code points, with invalid bytes kept as-is beside them.
  std::u32string cps;
  // spans and valid run parallel to cps: one entry per decoded code point or per invalid byte.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // bytes of each entry
  std::vector<bool> valid;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp;
    const std::size_t n = detail::decode(s, pos, cp);
    cps += n ? cp : 0xFFFD;
    spans.emplace_back(pos, n ? n : 1);
    valid.push_back(n != 0);
    pos += n ? n : 1;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (!valid[i]) {
      out += s.substr(spans[i].first, spans[i].second);
    } else if (cp == 0x130) {  // the one lower-case mapping to two code points
      out += "i\u0307";
    } else if (cp == kCapitalSigma) {
      // Capital sigma becomes U+03C2 at the end of a word and U+03C3 elsewhere.
      append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, detail::simple_lower(cp));
    }
  }
  return out;
}

// --- reprs ---------------------------------------------------------------

namespace {

bool is_printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return !detail::in_ranges(detail::kNonPrintable, detail::kNonPrintableSize, cp);
}

// Double quotes only when s has a single quote and no double quote: it's becomes "it's", while
// text with both keeps single quotes and escapes them.
char choose_quote(std::string_view s) {
  return (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"'
                                                                                           : '\'';
}

// Appends the escape of an ASCII character, or returns false when it prints as itself.
bool append_ascii_escape(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: break;
  }
  // Only the chosen quote is escaped; the other prints as itself.
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
    return true;
  }
  // Other controls and DEL take the \x form, so 0x1B gives \x1b.
  if (c < 0x20 || c >= 0x7F) {
    detail::append_escape(out, c);
    return true;
  }
  return false;
}

}  // namespace

std::string repr_str(std::string_view s) {
  const char quote = choose_quote(s);
  std::string out(1, quote);
  out.reserve(s.size() + 2);
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp;
    const std::size_t n = detail::decode(s, pos, cp);
    if (n == 0) {
      detail::append_escape(out, 0xDC00 + cp);  // an undecodable byte
      ++pos;
      continue;
    }
    if (cp < 0x80) {
      if (!append_ascii_escape(out, static_cast<unsigned char>(cp), quote))
        out += static_cast<char>(cp);
    } else if (is_printable(cp)) {
      // Printable non-ASCII is copied as its original UTF-8 bytes.
      out += s.substr(pos, n);
    } else {
      detail::append_escape(out, cp);
    }
    pos += n;
  }
  out += quote;
  return out;
}

// Works byte by byte with no decoding, so each byte from 0x80 up prints as \xNN.
std::string repr_bytes(std::string_view b) {
  const char quote = choose_quote(b);
  std::string out = "b";
  out += quote;
  for (char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    if (!append_ascii_escape(out, c, quote)) out += ch;
  }
  out += quote;
  return out;
}

std::string float_repr(double d) { return detail::format_double(d, 'r', 0, false); }

// Numbers pass through, booleans become 1.0 or 0.0, and strings are parsed after stripping white
// space; any other type raises TypeError.
double to_float(const Value& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
  if (const std::string* s = value.if_string()) {
    const std::string text(strip(*s));
    // strtod also reads hexadecimal floats, which float() refuses.
    if (!text.empty() && text.find_first_of("xXpP") == std::string::npos) {
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      // The whole stripped text must be consumed, so "1.5 2" or an empty string raises ValueError.
      if (end == text.c_str() + text.size()) return d;
    }
    throw ValueError("could not convert string to float: " + repr_str(*s));
  }
  throw TypeError("float() argument must be a string or a real number, not '" + value.type_name() +
                  "'");
}

std::string format_g(double d, int precision) {
  return detail::format_double(d, 'g', precision < 0 ? 6 : precision, false);
}

// --- URLs ----------------------------------------------------------------

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The host inside brackets must be an IPv6 address (optionally scoped) or
// an IPvFuture literal "v<hex>.<text>".
void check_bracketed_host(const std::string& host) {
  // IPvFuture needs 'v', at least one hex digit, a '.', and at least one character after it: v1.x
  // passes, while v.x and v1. fail.
  if (!host.empty() && host[0] == 'v') {
    std::size_t i = 1;
    while (i < host.size() && is_hex(host[i])) ++i;
    if (i == 1 || i + 1 >= host.size() || host[i] != '.')
      throw ValueError("IPvFuture address is invalid");
    return;
  }
  // A zone after '%' is left out of the address check, so fe80::1%eth0 is accepted.
  const std::string address = host.substr(0, host.find('%'));
  unsigned char buf[16];
  if (inet_pton(AF_INET6, address.c_str(), buf) == 1) return;
  if (inet_pton(AF_INET, address.c_str(), buf) == 1)
    throw ValueError("An IPv4 address cannot be in brackets");
  throw ValueError(repr_str(host) + " does not appear to be an IPv4 or IPv6 address");
}

// Host and port text of a netloc; the port is empty when there is none.
std::pair<std::string_view, std::string_view> host_info(std::string_view netloc) {
  // User information ends at the last '@'. A bracketed host runs to ']' and a port follows the
  // next ':' after it; otherwise the host ends at the first ':'. For user@[::1]:8080 the host is
  // ::1 and the port 8080.
  const std::size_t at = netloc.rfind('@');
  std::string_view info = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  std::string_view host, port;
  if (const std::size_t open = info.find('['); open != std::string_view::npos) {
    std::string_view rest = info.substr(open + 1);
    const std::size_t close = rest.find(']');
    host = rest.substr(0, close);
    if (close != std::string_view::npos) {
      rest = rest.substr(close + 1);
      if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos)
        port = rest.substr(colon + 1);
    }
  } else {
    const std::size_t colon = info.find(':');
    host = info.substr(0, colon);
    if (colon != std::string_view::npos) port = info.substr(colon + 1);
  }
  return {host, port};
}

// A network location is refused when a character of it becomes a URL
// delimiter under NFKC, as host name decoding would make it. The message
// names the netloc as Python does, its user information masked.
void check_nfkc_netloc(std::string_view netloc) {
  for (std::size_t pos = 0; pos < netloc.size();) {
    char32_t cp = 0;
    const std::size_t n = detail::decode(netloc, pos, cp);
    pos += n == 0 ? 1 : n;
    // Only validly decoded non-ASCII code points are looked up; invalid bytes and ASCII are
    // skipped.
    if (n == 0 || cp < 0x80 ||
        !detail::in_ranges(detail::kNfkcUrlDelimiter, detail::kNfkcUrlDelimiterSize, cp))
      continue;
    const std::size_t at = netloc.rfind('@');
    // Everything before the last '@' is replaced, so u:p@host is shown as [REDACTED]@host.
    const std::string shown =
        at == std::string_view::npos ? std::string(netloc)
                                     : "[REDACTED]" + std::string(netloc.substr(at));
    throw ValueError("netloc '" + shown + "' contains invalid characters under NFKC normalization");
  }
}

}  // namespace

std::string SplitUrl::hostname() const {
  // lower() is used, so non-ASCII letters change case too.
  const std::string_view host = host_info(netloc).first;
  const std::size_t percent = host.find('%');
  if (percent == std::string_view::npos) return lower(host);
  // A scoped IPv6 address keeps the letter case of its zone.
  return lower(host.substr(0, percent)) + std::string(host.substr(percent));
}

std::optional<int> SplitUrl::port() const {
  // Digits only and at most 65535; checking after each digit keeps value from overflowing. "8080"
  // gives 8080, while "80a" and "70000" give no port.
  const std::string_view text = host_info(netloc).second;
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

SplitUrl urlsplit(std::string_view input) {
  // Leading C0 controls and spaces go, and so do tabs and line breaks anywhere.
  std::size_t first = 0;
  while (first < input.size() && static_cast<unsigned char>(input[first]) <= 0x20) ++first;
  std::string url;
  url.reserve(input.size() - first);
  for (char c : input.substr(first))
    if (c != '\t' && c != '\r' && c != '\n') url += c;

  SplitUrl out;
  const std::size_t colon = url.find(':');
  // A scheme needs a letter first and only letters, digits, '+', '-' or '.' before the first ':';
  // otherwise the text stays in the path. So "HTTP:x" gets scheme http, while "1a:x" and ":x" have
  // none.
  if (colon != std::string::npos && colon > 0 &&
      ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    out.scheme = ascii_lower(std::string_view(url).substr(0, colon));
    url.erase(0, colon + 1);
  }
  if (url.compare(0, 2, "//") == 0) {
    // The netloc runs from after "//" to the first '/', '?' or '#', or to the end.
    const std::size_t end = std::min(url.find_first_of("/?#", 2), url.size());
    out.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    const bool open = out.netloc.find('[') != std::string::npos;
    const bool close = out.netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
    if (open) {
      const std::size_t start = out.netloc.find('[') + 1;
      const std::size_t stop = out.netloc.find(']', start);
      // Only the text between the first '[' and the next ']' is checked.
      check_bracketed_host(
          out.netloc.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    }
    check_nfkc_netloc(out.netloc);
  }
  if (const std::size_t hash = url.find('#'); hash != std::string::npos) {
    out.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (const std::size_t q = url.find('?'); q != std::string::npos) {
    out.query = url.substr(q + 1);
    url.erase(q);
  }
  out.path = std::move(url);
  return out;
}

namespace {

// UTF-8 decoding with U+FFFD for each maximal invalid subpart (Python's
// errors="replace").
void append_decoded_replace(std::string& out, std::string_view bytes) {
  // Valid sequences are copied as their bytes. lo and hi narrow the second byte's range after E0,
  // ED, F0 and F4, which excludes overlong forms, surrogates and values past U+10FFFF.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t pos = 0; pos < bytes.size();) {
    const unsigned char c = at(pos);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++pos;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF leave need at 0, so each becomes one U+FFFD on its
    // own.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t got = 0;
    while (got < need && pos + 1 + got < bytes.size()) {
      const unsigned char b = at(pos + 1 + got);
      if (b < (got == 0 ? lo : 0x80) || b > (got == 0 ? hi : 0xBF)) break;
      ++got;
    }
    if (need > 0 && got == need) {
      out += bytes.substr(pos, need + 1);
    } else {
      out += "\uFFFD";
    }
    // A broken sequence consumes its lead and the continuation bytes that fit: E2 82 followed by
    // 'A' yields one U+FFFD, then 'A'.
    pos += 1 + got;
  }
}

}  // namespace

std::string unquote(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::string bytes;
  // Python decodes each run of ASCII characters on its own; other text passes.
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    // Runs alternate between ASCII and non-ASCII bytes; only ASCII runs can hold '%' escapes.
    const bool ascii = static_cast<unsigned char>(s[pos]) < 0x80;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) < 0x80) == ascii) ++pos;
    const std::string_view run = s.substr(start, pos - start);
    if (!ascii) {
      out += run;
      continue;
    }
    bytes.clear();
    for (std::size_t i = 0; i < run.size(); ++i) {
      // A '%' without two hex digits after it stays literal. "%C3%A9" decodes to é, while "%C3"
      // followed by a raw é gives U+FFFD then é, since the escape and the raw bytes fall in
      // different runs.
      if (run[i] == '%' && i + 2 < run.size() && is_hex(run[i + 1]) && is_hex(run[i + 2])) {
        bytes += static_cast<char>(hex_value(run[i + 1]) * 16 + hex_value(run[i + 2]));
        i += 2;
      } else {
        bytes += run[i];
      }
    }
    append_decoded_replace(out, bytes);
  }
  return out;
}

// Letters, digits and _.-~ are always kept, as are ASCII characters listed in safe; every other
// byte becomes %XX in upper-case hex, so a space gives %20 and é gives %C3%A9.
std::string quote(std::string_view s, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '-' || c == '~' ||
                      (c < 0x80 && safe.find(ch) != std::string_view::npos);
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace vexo::pytext
