// PCRE2 (8-bit) behind vexo::Regex. The compiled code and the match context
// are shared read-only by all threads; the match data and the JIT stack are
// per thread. As in Python, a match has no step, depth or heap
// limit: a long subject is slow, never refused. When a match needs more than
// the JIT stack, it runs again in the interpreter, whose backtracking frames
// live on the heap. \s means Python's white space; \w, \d and \b
// are PCRE2's Unicode ones, which equal Python's. Caseless matching follows
// Unicode case folding (K matches KELVIN SIGN, s matches LONG S); unlike
// Python, i does not match the Turkish U+0130 and U+0131.
#include "support/regex/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace vexo {
namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<char*>(buf));
}

// Invalid UTF-8 in a subject is allowed: such bytes simply never match.
// In multi-line mode "^" also matches after a final newline, as in Python.
constexpr std::uint32_t kBaseOptions =
    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_CIRCUMFLEX;

// Python's white space (str.isspace()), which differs from PCRE2's \s in
// U+001C..U+001F (space for Python) and U+180E (not space for Python).
constexpr std::string_view kSpaceSet =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

// Rewrites \s and \S to Python's white-space set. Inside a character class
// \s becomes the set's ranges; \S there is left to PCRE2.
std::string with_python_space(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char n = pattern[++i];
      if (n == 's' && in_class) {
        out += kSpaceSet;
      } else if (n == 's' || (n == 'S' && !in_class)) {
        out.append(n == 's' ? "[" : "[^").append(kSpaceSet).append("]");
      } else if (n == 'Q') {  // \Q...\E is literal text
        const std::size_t end = pattern.find("\\E", i + 1);
        const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + 2;
        out.append(pattern.substr(i - 1, stop - (i - 1)));
        i = stop - 1;
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];  // a literal ]
      continue;
    }
    if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t end = pattern.find(":]", i + 2);  // [:alpha:]
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

pcre2_code* compile(std::string_view source, std::uint32_t options) {
  const std::string pattern = with_python_space(source);
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  // "." and "$" treat only LF as a line end: a carriage return is ordinary.
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &error, &offset, ctx);
  pcre2_compile_context_free(ctx);
  if (!code) {
    throw std::invalid_argument("invalid regular expression at offset " + std::to_string(offset) +
                                ": " + error_text(error));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
  return code;
}

pcre2_jit_stack* thread_jit_stack(void*) {
  struct Stack {
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    ~Stack() { pcre2_jit_stack_free(stack); }
  };
  thread_local Stack s;
  return s.stack;
}

// Match data of the calling thread with room for at least `pairs` groups,
// made once per thread rather than once per call. Each match reads its
// offsets before anything else can run a pattern on the thread (a
// replacement callback may), so one block serves every pattern.
pcre2_match_data* thread_match_data(std::uint32_t pairs) {
  struct Data {
    pcre2_match_data* data = nullptr;
    std::uint32_t pairs = 0;
    ~Data() { pcre2_match_data_free(data); }
  };
  thread_local Data d;
  if (d.pairs < pairs) {
    pcre2_match_data* bigger = pcre2_match_data_create(std::max(pairs, 16u), nullptr);
    if (!bigger) throw std::bad_alloc();
    pcre2_match_data_free(d.data);
    d.data = bigger;
    d.pairs = std::max(pairs, 16u);
  }
  return d.data;
}

}  // namespace

const Match::Span& Match::span(std::size_t i) const {
  if (i >= count_) throw std::out_of_range("no such group");
  return i < kInline ? inline_[i] : more_[i - kInline];
}

std::string_view Match::group(std::size_t i) const {
  const Span& s = span(i);
  if (s.first == std::string_view::npos) return {};
  return subject_.substr(s.first, s.second - s.first);
}

bool Match::has_group(std::size_t i) const {
  return i < count_ && span(i).first != std::string_view::npos;
}

std::size_t Match::start(std::size_t i) const { return span(i).first; }

std::size_t Match::end(std::size_t i) const { return span(i).second; }

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t options = 0;
  std::uint32_t groups = 0;  // capture groups + 1
  pcre2_match_context* context = nullptr;
  // The whole-text variant, compiled on the first full_match().
  mutable std::once_flag anchored_once;
  mutable pcre2_code* anchored = nullptr;
  // The variant anchored at its start offset, compiled on the first
  // substitute_at() (the JIT ignores PCRE2_ANCHORED given at match time).
  mutable std::once_flag start_anchored_once;
  mutable pcre2_code* start_anchored = nullptr;

  ~Impl() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
    pcre2_code_free(start_anchored);
    pcre2_match_context_free(context);
  }

  // Runs one match and fills `m`; false when there is none. Only running
  // out of memory throws.
  bool run(const pcre2_code* c, std::string_view subject, std::size_t start, std::uint32_t flags,
           Match& m) const {
    pcre2_match_data* md = thread_match_data(groups);
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(c, data, subject.size(), start, flags, md, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(c, data, subject.size(), start, flags | PCRE2_NO_JIT, md, context);
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));
    // Groups past the highest one that took part (rc - 1) are unset.
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t set = static_cast<std::uint32_t>(rc);
    m.subject_ = subject;
    m.count_ = groups;
    if (groups > Match::kInline) m.more_.resize(groups - Match::kInline);
    for (std::uint32_t i = 0; i < groups; ++i) {
      Match::Span& s = i < Match::kInline ? m.inline_[i] : m.more_[i - Match::kInline];
      if (i < set && ov[2 * i] != PCRE2_UNSET) s = {ov[2 * i], ov[2 * i + 1]};
      else s = {std::string_view::npos, std::string_view::npos};
    }
    return true;
  }
};

Regex::Regex(std::string_view pattern, unsigned extra_options)
    : pattern_(pattern), impl_(std::make_unique<Impl>()) {
  impl_->options = kBaseOptions | extra_options;
  impl_->code = compile(pattern, impl_->options);
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl_->groups = count + 1;
  impl_->context = pcre2_match_context_create(nullptr);
  if (!impl_->context) throw std::bad_alloc();
  constexpr std::uint32_t kUnlimited = std::numeric_limits<std::uint32_t>::max();
  pcre2_set_match_limit(impl_->context, kUnlimited);
  pcre2_set_depth_limit(impl_->context, kUnlimited);
  pcre2_set_heap_limit(impl_->context, kUnlimited);  // in KiB
  pcre2_jit_stack_assign(impl_->context, thread_jit_stack, nullptr);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::full_match(std::string_view subject) const {
  std::call_once(impl_->anchored_once, [&] {
    impl_->anchored = compile(pattern_, impl_->options | PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  });
  Match m;
  return impl_->run(impl_->anchored, subject, 0, 0, m);
}

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  Match m;
  if (!impl_->run(impl_->code, subject, start, 0, m)) return std::nullopt;
  return m;
}

bool Regex::substitute(std::string& text,
                       const std::function<void(const Match&, std::string& out)>& append) const {
  const std::string_view subject = text;
  Match m;
  if (!impl_->run(impl_->code, subject, 0, 0, m)) return false;
  std::string out;
  out.reserve(subject.size() + 16);
  std::size_t copied = 0;  // subject[0, copied) is in `out`
  for (;;) {
    const std::size_t end = m.end();
    const std::size_t start = std::max(m.start(), copied);  // \K can start a match earlier
    out.append(subject, copied, start - copied);
    append(m, out);
    copied = end;
    // As Python's re.sub: after an empty match the next one may not be empty
    // at the same place, but an empty match right after a non-empty one counts.
    const std::uint32_t flags = start == end ? PCRE2_NOTEMPTY_ATSTART : 0;
    if (!impl_->run(impl_->code, subject, end, flags, m)) break;
  }
  out.append(subject, copied);
  text = std::move(out);
  return true;
}

bool Regex::substitute_at(std::string& text, const std::vector<std::size_t>& starts,
                          const std::function<void(const Match&, std::string& out)>& append) const {
  std::call_once(impl_->start_anchored_once, [&] {
    impl_->start_anchored = compile(pattern_, impl_->options | PCRE2_ANCHORED);
  });
  const std::string_view subject = text;
  std::string out;
  std::size_t copied = 0;  // subject[0, copied) is in `out`
  bool matched = false;
  Match m;
  for (const std::size_t start : starts) {
    if (start < copied || start > subject.size()) continue;
    if (!impl_->run(impl_->start_anchored, subject, start, 0, m) || m.end() == start) continue;
    if (!matched) out.reserve(subject.size() + 16);
    matched = true;
    out.append(subject, copied, start - copied);
    append(m, out);
    copied = m.end();
  }
  if (!matched) return false;
  out.append(subject, copied);
  text = std::move(out);
  return true;
}

bool Regex::substitute(std::string& text, std::string_view replacement) const {
  return substitute(text, [&](const Match&, std::string& out) { out.append(replacement); });
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& fn) const {
  std::string text(subject);
  substitute(text, [&](const Match& m, std::string& out) { out += fn(m); });
  return text;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string text(subject);
  substitute(text, replacement);
  return text;
}

}  // namespace vexo
