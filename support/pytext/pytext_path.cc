// Shell-style patterns (fnmatch.fnmatchcase) and PurePosixPath name parts.
#include <string>
#include <string_view>
#include <vector>

#include "support/pytext/pytext.h"

namespace vexo::pytext {
namespace {

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(next_code_point(s, pos));
  return out;
}

// One element of a compiled pattern.
struct Token {
  enum Kind { kLiteral, kAny, kStar, kSet, kNever } kind = kLiteral;
  char32_t cp = 0;
  bool negate = false;
  // Inclusive ranges; a single code point is a range of one.
  std::vector<std::pair<char32_t, char32_t>> ranges{};

  bool matches(char32_t c) const {
    switch (kind) {
      case kLiteral:
        return c == cp;
      case kAny:
        return true;
      case kSet: {
        bool in = false;
        for (const auto& [lo, hi] : ranges) {
          if (lo <= c && c <= hi) {
            in = true;
            break;
          }
        }
        return in != negate;
      }
      default:
        return false;
    }
  }
};

// The set between "[" at pat[i - 1] and "]" at pat[j], read as Python's
// fnmatch.translate reads it: hyphens split the text into chunks, the join of
// two chunks is a range from the last code point of one to the first of the
// next, and a reversed range is dropped with both of its ends.
Token compile_set(const std::u32string& pat, std::size_t i, std::size_t j) {
  std::vector<std::u32string> chunks;
  const std::u32string stuff = pat.substr(i, j - i);
  if (stuff.find(U'-') == std::u32string::npos) {
    chunks.push_back(stuff);
  } else {
    std::size_t k = pat[i] == U'!' ? i + 2 : i + 1;
    while (true) {
      k = k < j ? pat.find(U'-', k) : std::u32string::npos;
      if (k == std::u32string::npos || k >= j) break;
      chunks.push_back(pat.substr(i, k - i));
      i = k + 1;
      k = k + 3;
    }
    std::u32string chunk = pat.substr(i, j - i);
    if (!chunk.empty()) {
      chunks.push_back(std::move(chunk));
    } else {
      chunks.back() += U'-';
    }
    for (std::size_t k2 = chunks.size() - 1; k2 > 0; --k2) {
      if (chunks[k2 - 1].back() > chunks[k2].front()) {
        chunks[k2 - 1] = chunks[k2 - 1].substr(0, chunks[k2 - 1].size() - 1) + chunks[k2].substr(1);
        chunks.erase(chunks.begin() + static_cast<std::ptrdiff_t>(k2));
      }
    }
  }
  Token set{.kind = Token::kSet};
  if (chunks.size() == 1 && chunks[0].empty()) return Token{.kind = Token::kNever};
  if (chunks.size() == 1 && chunks[0] == U"!") return Token{.kind = Token::kAny};
  if (chunks[0].front() == U'!') {
    set.negate = true;
    chunks[0].erase(0, 1);
  }
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::u32string& c = chunks[k];
    const bool last = k + 1 == chunks.size();
    if (c.empty()) {  // only "[!-...": the hyphen after the negation is literal
      set.ranges.emplace_back(U'-', U'-');
      continue;
    }
    const bool joined_before = k > 0 && !chunks[k - 1].empty();
    const std::size_t begin = joined_before ? 1 : 0;
    const std::size_t end = last ? c.size() : c.size() - 1;
    for (std::size_t p = begin; p < end; ++p) set.ranges.emplace_back(c[p], c[p]);
    if (!last) set.ranges.emplace_back(c.back(), chunks[k + 1].front());
  }
  return set;
}

std::vector<Token> compile(const std::u32string& pat) {
  std::vector<Token> out;
  const std::size_t n = pat.size();
  for (std::size_t i = 0; i < n;) {
    const char32_t c = pat[i++];
    if (c == U'*') {
      if (out.empty() || out.back().kind != Token::kStar) out.push_back({.kind = Token::kStar});
    } else if (c == U'?') {
      out.push_back({.kind = Token::kAny});
    } else if (c == U'[') {
      std::size_t j = i;
      if (j < n && pat[j] == U'!') ++j;
      if (j < n && pat[j] == U']') ++j;
      while (j < n && pat[j] != U']') ++j;
      if (j >= n) {
        out.push_back({.kind = Token::kLiteral, .cp = U'['});
      } else {
        out.push_back(compile_set(pat, i, j));
        i = j + 1;
      }
    } else {
      out.push_back({.kind = Token::kLiteral, .cp = c});
    }
  }
  return out;
}

std::string_view final_component(std::string_view path) {
  // Trailing separators and "." components name nothing.
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != ".") return last;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
}

// Position of the suffix's dot in `name`, or npos.
std::size_t suffix_dot(std::string_view name) {
  const std::size_t i = name.rfind('.');
  return i != std::string_view::npos && i > 0 && i + 1 < name.size() ? i : std::string_view::npos;
}

bool ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The same matching for ASCII text and a pattern without sets, byte by byte
// and without allocating: the common case of MIME patterns.
bool match_plain_ascii(std::string_view name, std::string_view pat) {
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, star_s = 0;
  while (s < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      star_s = s;
    } else if (p < pat.size() && (pat[p] == '?' || pat[p] == name[s])) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

bool fnmatchcase(std::string_view name_text, std::string_view pat_text) {
  if (pat_text.find('[') == std::string_view::npos && ascii(pat_text) && ascii(name_text)) {
    return match_plain_ascii(name_text, pat_text);
  }
  const std::vector<Token> pat = compile(code_points(pat_text));
  const std::u32string name = code_points(name_text);
  // Greedy matching with a return to the last star: exact for patterns whose
  // only variable-length element is the star.
  std::size_t p = 0, s = 0;
  std::size_t star = std::string::npos, star_s = 0;
  while (s < name.size()) {
    if (p < pat.size() && pat[p].kind == Token::kStar) {
      star = p++;
      star_s = s;
    } else if (p < pat.size() && pat[p].matches(name[s])) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p].kind == Token::kStar) ++p;
  return p == pat.size();
}

std::string path_name(std::string_view path) { return std::string(final_component(path)); }

std::string path_stem(std::string_view path) {
  const std::string_view name = final_component(path);
  const std::size_t dot = suffix_dot(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string path_suffix(std::string_view path) {
  const std::string_view name = final_component(path);
  const std::size_t dot = suffix_dot(name);
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

}  // namespace vexo::pytext
