// PCRE2 regular expressions compiled once and shared by threads: UTF and UCP
// (word characters, white space and boundaries over all scripts), JIT when the
// platform has it. Never use std::regex in this library.
//
//   static const vexo::Regex kUrl(R"((?i)\bhttps?://[^\s]+)");
//   std::string out = kUrl.replace_all(text, [](const vexo::Match& m) {
//     return std::string(m.group(0)).substr(0, 8);
//   });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// One match: group 0 is the whole match; an unset group has no span.
class Match {
 public:
  std::string_view group(std::size_t i) const;  // empty view for an unset group
  bool has_group(std::size_t i) const;
  std::size_t start(std::size_t i = 0) const;  // npos for an unset group
  std::size_t end(std::size_t i = 0) const;
  std::size_t group_count() const { return count_; }

 private:
  friend class Regex;
  using Span = std::pair<std::size_t, std::size_t>;  // {npos, npos} when unset
  const Span& span(std::size_t i) const;
  // Patterns of up to kInline - 1 groups keep their spans here, without an
  // allocation per match.
  static constexpr std::size_t kInline = 16;
  std::string_view subject_;
  std::size_t count_ = 0;
  Span inline_[kInline];
  std::vector<Span> more_;
};

class Regex {
 public:
  // Compiles with PCRE2_UTF | PCRE2_UCP (and the caller's extra options);
  // throws std::invalid_argument on a bad pattern.
  explicit Regex(std::string_view pattern, unsigned extra_options = 0);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whole-text match (Python's re.fullmatch).
  bool full_match(std::string_view subject) const;
  // First match at or after `start` (re.search).
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match replaced by what `fn` returns (re.sub with a
  // callable); an empty match advances by one code point.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(const Match&)>& fn) const;
  // Every non-overlapping match replaced by a fixed text (no group references).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // In place: every match of `text` replaced by what `append` adds to the
  // output it is given. Returns whether anything matched; without a match
  // `text` is left as it was and nothing is copied.
  bool substitute(std::string& text,
                  const std::function<void(const Match&, std::string& out)>& append) const;
  bool substitute(std::string& text, std::string_view replacement) const;
  // As substitute, but a match is tried only at `starts` (ascending offsets
  // into `text`), anchored there. For a pattern that never matches empty and
  // whose every match starts at one of the offsets, the result is the same;
  // a caller that knows where matches can start skips the search between.
  bool substitute_at(std::string& text, const std::vector<std::size_t>& starts,
                     const std::function<void(const Match&, std::string& out)>& append) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo
