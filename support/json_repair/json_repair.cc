#include "support/json_repair/json_repair.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexo {
namespace {

// ---------------------------------------------------------------------------
// UTF-8

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence that starts at s[i] when it is valid (> 0), or
// minus the length of its maximal invalid subpart (< 0).
int utf8_sequence(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    need = 2, lo = 0xA0;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (c >= 0xE1 && c <= 0xEF) {
    need = 2;
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -k;
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return -k;
  }
  return need + 1;
}

// `s` with every maximal invalid UTF-8 subpart replaced by one U+FFFD.
std::string sanitize_utf8(std::string s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const int len = utf8_sequence(s, i);
    if (len < 0) break;
    i += static_cast<std::size_t>(len);
  }
  if (i == s.size()) return s;
  std::string out(s, 0, i);
  while (i < s.size()) {
    const int len = utf8_sequence(s, i);
    if (len > 0) {
      out.append(s, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      out.append(kReplacement);
      i += static_cast<std::size_t>(-len);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The parsed tree. Objects keep their keys in a plain vector so that building
// them stays linear; the conversion to `Value` happens once at the end.

struct Node {
  enum class Type : std::uint8_t { Null, Bool, Int, Float, String, Array, Object };
  Type type = Type::Null;
  bool b = false;
  std::int64_t i = 0;
  double d = 0.0;
  std::string s;
  std::vector<Node> items;        // array items, or object values
  std::vector<std::string> keys;  // object keys, parallel to `items`

  static Node text(std::string v) {
    Node n;
    n.type = Type::String;
    n.s = std::move(v);
    return n;
  }
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A float whose text `from_chars` reported out of range: infinity when its
// decimal exponent is positive, zero otherwise.
double out_of_range_float(std::string_view digits, std::size_t int_digits,
                          std::string_view exponent) {
  long long e10 = 0;
  std::size_t k = 0;
  bool exp_negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    exp_negative = exponent[0] == '-';
    k = 1;
  }
  for (; k < exponent.size(); ++k) {
    if (e10 < 100000000) e10 = e10 * 10 + (exponent[k] - '0');
  }
  if (exp_negative) e10 = -e10;
  // Position of the first non-zero digit relative to the decimal point.
  std::size_t first = 0;
  while (first < digits.size() && digits[first] == '0') ++first;
  if (first == digits.size()) return 0.0;
  e10 += static_cast<long long>(int_digits) - static_cast<long long>(first);
  return e10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Reads `t` as a literal or a lenient number. Returns false for anything else.
bool read_scalar(std::string_view t, Node& out) {
  using T = Node::Type;
  if (t.empty()) return false;
  if (t == "true" || t == "True") {
    out.type = T::Bool, out.b = true;
    return true;
  }
  if (t == "false" || t == "False") {
    out.type = T::Bool, out.b = false;
    return true;
  }
  if (t == "null" || t == "None") {
    out.type = T::Null;
    return true;
  }
  if (t == "NaN") {
    out.type = T::Float, out.d = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (t == "Infinity" || t == "+Infinity" || t == "-Infinity") {
    out.type = T::Float;
    out.d = (t[0] == '-' ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
    return true;
  }

  // [+-] digits [. digits] [(e|E) [+-] digits], with at least one mantissa digit.
  std::size_t p = 0;
  const bool negative = t[0] == '-';
  if (t[0] == '+' || t[0] == '-') ++p;
  const std::size_t int_begin = p;
  while (p < t.size() && is_digit(t[p])) ++p;
  const std::size_t int_digits = p - int_begin;
  std::size_t frac_begin = p, frac_digits = 0;
  bool is_float = false;
  if (p < t.size() && t[p] == '.') {
    is_float = true;
    frac_begin = ++p;
    while (p < t.size() && is_digit(t[p])) ++p;
    frac_digits = p - frac_begin;
  }
  if (int_digits + frac_digits == 0) return false;
  std::string_view exponent;
  if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
    is_float = true;
    const std::size_t e = ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    const std::size_t exp_digits_begin = p;
    while (p < t.size() && is_digit(t[p])) ++p;
    if (p == exp_digits_begin) return false;
    exponent = t.substr(e, p - e);
  }
  if (p != t.size()) return false;

  if (!is_float) {
    std::string_view digits = t.substr(int_begin, int_digits);
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (ec == std::errc() && magnitude <= limit) {
      out.type = T::Int;
      out.i = negative ? static_cast<std::int64_t>(0 - magnitude)
                       : static_cast<std::int64_t>(magnitude);
      return true;
    }
  }
  // Normalised text for from_chars: no '+', a digit on both sides of the point.
  std::string norm;
  norm.reserve(t.size() + 2);
  if (negative) norm.push_back('-');
  norm.append(int_digits ? t.substr(int_begin, int_digits) : std::string_view("0"));
  norm.push_back('.');
  norm.append(frac_digits ? t.substr(frac_begin, frac_digits) : std::string_view("0"));
  if (!exponent.empty()) {
    norm.push_back('e');
    norm.append(exponent);
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    std::string digits(t.substr(int_begin, int_digits));
    digits.append(t.substr(frac_begin, frac_digits));
    value = out_of_range_float(digits, int_digits, exponent);
  }
  out.type = T::Float;
  out.d = negative ? -std::abs(value) : value;
  return true;
}

// ---------------------------------------------------------------------------
// The reader: an explicit stack of open containers, one step per token.

class Reader {
 public:
  // Reads `s[pos, limit)`. With `fenced`, a ``` outside strings also ends it.
  Reader(std::string_view s, std::size_t pos, std::size_t limit, bool fenced)
      : s_(s), pos_(pos), limit_(limit), fenced_(fenced) {}

  // Reads the container that opens at the current position.
  Node read_document() {
    open(s_[pos_]);
    while (!stack_.empty()) {
      skip_space();
      if (at_end()) break;
      step();
    }
    while (!stack_.empty()) close_top();
    return std::move(root_);
  }

  // Reads the quoted string that starts at the current position. A key ends at
  // its first unescaped quote; other strings as `quote_closes` decides.
  std::string read_string(bool key = false) {
    const char q = s_[pos_++];
    std::string out;
    while (pos_ < limit_) {
      const std::size_t start = pos_;
      while (pos_ < limit_ && s_[pos_] != q && s_[pos_] != '\\') ++pos_;
      out.append(s_.data() + start, pos_ - start);
      if (pos_ >= limit_) break;
      if (s_[pos_] == '\\') {
        read_escape(out);
      } else if (key || quote_closes(pos_ + 1)) {
        ++pos_;
        break;
      } else {
        out.push_back(q);
        ++pos_;
      }
    }
    return sanitize_utf8(std::move(out));
  }

 private:
  enum class State : std::uint8_t { Item, AfterItem, Key, Colon, Value, AfterValue };
  static constexpr std::size_t kLinearKeys = 8;  // past this, keys get a hash index

  struct Frame {
    Node node;
    State state;
    bool has_key = false;
    std::string key;
    // Brackets met where a key should be: dropped, and so are their closers.
    std::size_t skipped_openers = 0;
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
  };

  bool is_fence(std::size_t p) const {
    return p + 3 <= limit_ && s_[p] == '`' && s_[p + 1] == '`' && s_[p + 2] == '`';
  }
  bool at_end() const { return pos_ >= limit_ || (fenced_ && is_fence(pos_)); }
  bool comment_at(std::size_t p) const {
    return p + 1 < limit_ && s_[p] == '/' && (s_[p + 1] == '/' || s_[p + 1] == '*');
  }

  void skip_space() {
    while (pos_ < limit_) {
      if (is_space(s_[pos_])) {
        ++pos_;
      } else if (comment_at(pos_) && s_[pos_ + 1] == '/') {
        while (pos_ < limit_ && s_[pos_] != '\n') ++pos_;
      } else if (comment_at(pos_)) {
        const std::size_t close = s_.find("*/", pos_ + 2);
        pos_ = close == std::string_view::npos || close + 2 > limit_ ? limit_ : close + 2;
      } else {
        return;
      }
    }
  }

  // Whether a quote just before `p` ends its string: what follows it must be a
  // separator, a closer, a comment, a line break or the end.
  bool quote_closes(std::size_t p) const {
    bool line_break = false;
    while (p < limit_ && is_space(s_[p])) {
      line_break = line_break || s_[p] == '\n' || s_[p] == '\r';
      ++p;
    }
    if (p >= limit_ || line_break) return true;
    const char c = s_[p];
    return c == ',' || c == ':' || c == ']' || c == '}' || comment_at(p) ||
           (fenced_ && is_fence(p));
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // The code unit of a \uXXXX escape at `p`, or -1.
  long unicode_escape(std::size_t p) const {
    if (p + 6 > limit_ || s_[p] != '\\' || s_[p + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = p + 2; k < p + 6; ++k) {
      const int h = hex_digit(s_[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  void read_escape(std::string& out) {
    if (pos_ + 1 >= limit_) {  // a backslash at the very end is dropped
      ++pos_;
      return;
    }
    const char e = s_[pos_ + 1];
    char plain = 0;
    switch (e) {
      case '"': case '\\': case '/': case '\'': plain = e; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        long cp = unicode_escape(pos_);
        if (cp < 0) break;
        pos_ += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const long low = unicode_escape(pos_);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            pos_ += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        append_utf8(out, static_cast<char32_t>(cp));
        return;
      }
      default: break;
    }
    if (plain) {
      out.push_back(plain);
      pos_ += 2;
    } else {  // not an escape: keep the backslash, read what follows as usual
      out.push_back('\\');
      ++pos_;
    }
  }

  // An unquoted key: up to a colon, a separator, a bracket or the line end.
  std::string read_bare_key() {
    const std::size_t start = pos_;
    while (pos_ < limit_) {
      const char c = s_[pos_];
      if (c == ':' || c == ',' || c == '}' || c == ']' || c == '{' || c == '[' || c == '\n' ||
          c == '\r' || (fenced_ && is_fence(pos_)))
        break;
      ++pos_;
    }
    return sanitize_utf8(std::string(trim(s_.substr(start, pos_ - start))));
  }

  // An unquoted value: up to a separator, a closer, the line end or a comment
  // that follows white space (so that "http://host" stays one value).
  std::string_view read_bare_value() {
    const std::size_t start = pos_;
    while (pos_ < limit_) {
      const char c = s_[pos_];
      if (c == ',' || c == '}' || c == ']' || c == '\n' || c == '\r' ||
          (fenced_ && is_fence(pos_)) ||
          (pos_ > start && is_space(s_[pos_ - 1]) && comment_at(pos_)))
        break;
      ++pos_;
    }
    return trim(s_.substr(start, pos_ - start));
  }

  // A container past the depth cap, kept as its source text.
  Node read_raw_container() {
    const std::size_t start = pos_;
    std::size_t depth = 0;
    while (pos_ < limit_) {
      const char c = s_[pos_++];
      if (c == '"') {
        while (pos_ < limit_ && s_[pos_] != '"') pos_ += s_[pos_] == '\\' ? 2 : 1;
        ++pos_;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        break;
      }
    }
    if (pos_ > limit_) pos_ = limit_;
    return Node::text(sanitize_utf8(std::string(s_.substr(start, pos_ - start))));
  }

  void open(char bracket) {
    Frame f;
    if (bracket == '[') {
      f.node.type = Node::Type::Array;
      f.state = State::Item;
      ++open_arrays_;
    } else {
      f.node.type = Node::Type::Object;
      f.state = State::Key;
      ++open_objects_;
    }
    stack_.push_back(std::move(f));
    ++pos_;
  }

  static void insert(Frame& f, std::string key, Node value) {
    auto& keys = f.node.keys;
    auto& values = f.node.items;
    if (keys.empty()) {  // most objects hold a handful of members
      keys.reserve(kLinearKeys);
      values.reserve(kLinearKeys);
    }
    if (!f.index && keys.size() >= kLinearKeys) {
      f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t k = 0; k < keys.size(); ++k) f.index->emplace(keys[k], k);
    }
    if (f.index) {
      auto [it, inserted] = f.index->try_emplace(key, keys.size());
      if (!inserted) {
        values[it->second] = std::move(value);
        return;
      }
    } else {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k] == key) {
          values[k] = std::move(value);
          return;
        }
      }
    }
    keys.push_back(std::move(key));
    values.push_back(std::move(value));
  }

  // Hands a finished value to the innermost open container (or makes it the root).
  void deliver(Node value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& f = stack_.back();
    if (f.node.type == Node::Type::Array) {
      f.node.items.push_back(std::move(value));
      f.state = State::AfterItem;
    } else {
      insert(f, std::move(f.key), std::move(value));
      f.key.clear();
      f.has_key = false;
      f.state = State::AfterValue;
    }
  }

  // A key whose value never came gets null.
  void finish_pending_key() {
    Frame& f = stack_.back();
    if (f.node.type == Node::Type::Object && f.has_key) deliver(Node{});
  }

  void close_top() {
    finish_pending_key();
    Node node = std::move(stack_.back().node);
    stack_.pop_back();
    --(node.type == Node::Type::Array ? open_arrays_ : open_objects_);
    deliver(std::move(node));
  }

  // `c` is ']' or '}': closes its match, the inner containers first; a closer
  // that matches no open container is skipped.
  void close_with(char c) {
    const auto want = c == ']' ? Node::Type::Array : Node::Type::Object;
    Frame& top = stack_.back();
    if (top.skipped_openers > 0) {
      --top.skipped_openers;
      ++pos_;
    } else if (top.node.type == want) {
      ++pos_;
      close_top();
    } else if ((want == Node::Type::Array ? open_arrays_ : open_objects_) > 0) {
      close_top();
    } else {
      ++pos_;
    }
  }

  void read_value() {
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      if (stack_.size() >= kJsonRepairMaxDepth) {
        deliver(read_raw_container());
      } else {
        open(c);
      }
    } else if (c == '"' || c == '\'') {
      deliver(Node::text(read_string()));
    } else {
      const std::string_view token = read_bare_value();
      Node n;
      if (!read_scalar(token, n)) n = Node::text(sanitize_utf8(std::string(token)));
      deliver(std::move(n));
    }
  }

  static bool is_closer(char c) { return c == ']' || c == '}'; }
  static bool starts_item(char c) {
    return c == '"' || c == '\'' || c == '{' || c == '[' || c == '-' || c == '+' || c == '.' ||
           is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  static bool starts_key(char c) {
    return c == '"' || c == '\'' || c == '_' || c == '$' || is_digit(c) ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }

  // One step from a non-space character; every step consumes input or closes
  // a container, so the loop ends.
  void step() {
    Frame& f = stack_.back();
    const char c = s_[pos_];
    switch (f.state) {
      case State::Colon:
        // Without a colon the value follows at once; a separator or a closer
        // leaves the key without one, as in the value position.
        f.state = State::Value;
        if (c == ':') {
          ++pos_;
          return;
        }
        [[fallthrough]];
      case State::Item:
      case State::Value:
        if (c == ',') {
          if (f.state == State::Value) {
            finish_pending_key();
            f.state = State::Key;
          }
          ++pos_;
        } else if (is_closer(c)) {
          close_with(c);
        } else {
          read_value();
        }
        return;
      case State::AfterItem:
      case State::AfterValue: {
        const bool array = f.state == State::AfterItem;
        if (c == ',') {
          f.state = array ? State::Item : State::Key;
          ++pos_;
        } else if (is_closer(c)) {
          close_with(c);
        } else if (array ? starts_item(c) : starts_key(c)) {
          f.state = array ? State::Item : State::Key;  // a missing comma
        } else if (c == '{' || c == '[') {
          ++f.skipped_openers;  // an object's bracket with no key before it
          f.state = State::Key;
          ++pos_;
        } else {
          ++pos_;  // a stray character
        }
        return;
      }
      case State::Key:
        if (c == ',') {
          ++pos_;
        } else if (c == '{' || c == '[') {
          ++f.skipped_openers;
          ++pos_;
        } else if (is_closer(c)) {
          close_with(c);
        } else if (c == ':') {
          f.has_key = true;
          f.state = State::Value;
          ++pos_;
        } else {
          f.key = c == '"' || c == '\'' ? read_string(true) : read_bare_key();
          f.has_key = true;
          f.state = State::Colon;
        }
        return;
    }
  }

  std::string_view s_;
  std::size_t pos_;
  std::size_t limit_;
  bool fenced_;
  std::vector<Frame> stack_;
  std::size_t open_arrays_ = 0;
  std::size_t open_objects_ = 0;
  Node root_;
};

// ---------------------------------------------------------------------------
// Locating the value in the text

bool fence_at(std::string_view t, std::size_t p) { return t.compare(p, 3, "```") == 0; }

// Position of the first ``` that starts a line (after blanks) at or after
// `from`, counting `from` itself as a line start when `from_line_start`.
std::size_t find_line_fence(std::string_view t, std::size_t from, bool from_line_start) {
  std::size_t line = from;
  if (!from_line_start) {
    line = t.find('\n', from);
    if (line == std::string_view::npos) return std::string_view::npos;
    ++line;
  }
  while (line < t.size()) {
    std::size_t p = line;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (fence_at(t, p)) return p;
    line = t.find('\n', p);
    if (line == std::string_view::npos) return std::string_view::npos;
    ++line;
  }
  return std::string_view::npos;
}

// Whether `t` is one quoted string: no unescaped quote before its last one.
bool is_single_quoted(std::string_view t) {
  const char q = t.empty() ? '\0' : t.front();
  if ((q != '"' && q != '\'') || t.size() < 2 || t.back() != q) return false;
  for (std::size_t k = 1; k + 1 < t.size(); ++k) {
    if (t[k] == '\\') {
      ++k;
    } else if (t[k] == q) {
      return false;
    }
  }
  return true;
}

// Text without any container: a quoted string, a literal, a number, or the text.
Node read_plain(std::string_view text) {
  const std::string_view t = trim(text);
  if (is_single_quoted(t)) return Node::text(Reader(t, 0, t.size(), false).read_string());
  Node n;
  if (read_scalar(t, n)) return n;
  return Node::text(sanitize_utf8(std::string(t)));
}

std::size_t find_bracket(std::string_view t, std::size_t from, std::size_t to) {
  for (std::size_t p = from; p < to; ++p) {
    if (t[p] == '{' || t[p] == '[') return p;
  }
  return std::string_view::npos;
}

Node read_text(std::string_view text) {
  // A lone quoted string is text, whatever brackets or fences it holds.
  if (is_single_quoted(trim(text))) return read_plain(text);
  const std::size_t n = text.size();
  const std::size_t bracket = find_bracket(text, 0, n);
  // A fence that starts a line wins over prose brackets before it; an inline
  // one counts only when it comes before the first bracket.
  std::size_t fence = find_line_fence(text, 0, true);
  if (fence == std::string_view::npos) {
    const std::size_t inline_fence = text.find("```");
    if (inline_fence < bracket) fence = inline_fence;
  }
  if (fence != std::string_view::npos) {
    std::size_t body = fence + 3;
    while (body < n && (std::isalnum(static_cast<unsigned char>(text[body])) ||
                        text[body] == '-' || text[body] == '+' || text[body] == '_' ||
                        text[body] == '.'))
      ++body;
    std::size_t end = find_line_fence(text, body, false);
    if (end == std::string_view::npos) end = n;
    std::size_t start = body;
    while (start < end && text[start] != '{' && text[start] != '[' && !fence_at(text, start))
      ++start;
    if (start < end && !fence_at(text, start)) return Reader(text, start, end, true).read_document();
    if (bracket == std::string_view::npos) return read_plain(text.substr(body, start - body));
  }
  if (bracket == std::string_view::npos) return read_plain(text);
  return Reader(text, bracket, n, false).read_document();
}

// ---------------------------------------------------------------------------
// Output

Value to_value(Node&& n) {
  switch (n.type) {
    case Node::Type::Null: return Value();
    case Node::Type::Bool: return Value(n.b);
    case Node::Type::Int: return Value(n.i);
    case Node::Type::Float: return Value(n.d);
    case Node::Type::String: return Value(std::move(n.s));
    case Node::Type::Array: {
      List list;
      list.reserve(n.items.size());
      for (Node& item : n.items) list.push_back(to_value(std::move(item)));
      return Value(std::move(list));
    }
    case Node::Type::Object: {
      Map map;
      for (std::size_t k = 0; k < n.keys.size(); ++k) {
        map.set(n.keys[k], to_value(std::move(n.items[k])));
      }
      return Value(std::move(map));
    }
  }
  return Value();
}

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, k - run);
    run = k + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_json(std::string& out, const Node& n) {
  char buf[32];
  switch (n.type) {
    case Node::Type::Null: out.append("null"); return;
    case Node::Type::Bool: out.append(n.b ? "true" : "false"); return;
    case Node::Type::Int: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n.i);
      (void)ec;
      out.append(buf, end);
      return;
    }
    case Node::Type::Float: {
      if (!std::isfinite(n.d)) {
        out.append("null");
        return;
      }
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n.d);
      (void)ec;
      const std::string_view text(buf, static_cast<std::size_t>(end - buf));
      out.append(text);
      if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
      return;
    }
    case Node::Type::String: write_string(out, n.s); return;
    case Node::Type::Array:
    case Node::Type::Object: {
      const bool object = n.type == Node::Type::Object;
      out.push_back(object ? '{' : '[');
      for (std::size_t k = 0; k < n.items.size(); ++k) {
        if (k) out.push_back(',');
        if (object) {
          write_string(out, n.keys[k]);
          out.push_back(':');
        }
        write_json(out, n.items[k]);
      }
      out.push_back(object ? '}' : ']');
      return;
    }
  }
}

}  // namespace

Value repair_json(std::string_view text) { return to_value(read_text(text)); }

std::string repair_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  write_json(out, read_text(text));
  return out;
}

}  // namespace vexo
