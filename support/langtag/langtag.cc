/*
 * Checks BCP 47 language tags and reduces ISO 639 codes to their shortest form, using tables from
 * the included file plus two small tables here. primary_language lower-cases the tag and matches
 * grandfathered tags whole first. Otherwise it checks the grammar with parse_language and passes
 * the language subtag to shortest_code. shortest_code replaces deprecated two-letter codes and
 * maps three-letter codes through kShortCodes. find_language trims and lower-cases an English name
 * and looks it up in kNames.
 */
#include "support/langtag/langtag.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vexo::langtag {
namespace {

// One table row: the lower-case key `from` and the code it gives.
struct CodePair {
  std::string_view from;
  std::string_view to;
};

#include "langtag_tables.inc"

// Grandfathered tags (RFC 5646, 2.2.8) and their preferred language; empty
// where the registry gives none.
constexpr CodePair kGrandfathered[] = {
    {"art-lojban", "jbo"}, {"cel-gaulish", ""}, {"en-gb-oed", "en"},  {"i-ami", "ami"},
    {"i-bnn", "bnn"},      {"i-default", ""},   {"i-enochian", ""},   {"i-hak", "hak"},
    {"i-klingon", "tlh"},  {"i-lux", "lb"},     {"i-mingo", ""},      {"i-navajo", "nv"},
    {"i-pwn", "pwn"},      {"i-tao", "tao"},    {"i-tay", "tay"},     {"i-tsu", "tsu"},
    {"no-bok", "nb"},      {"no-nyn", "nn"},    {"sgn-be-fr", "sfb"}, {"sgn-be-nl", "vgt"},
    {"sgn-ch-de", "sgg"},  {"zh-guoyu", "cmn"}, {"zh-hakka", "hak"},  {"zh-min", ""},
    {"zh-min-nan", "nan"}, {"zh-xiang", "hsn"},
};

// Deprecated two-letter language subtags and their replacements.
constexpr CodePair kDeprecated[] = {{"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};

// Binary search by `from`, so the table must be sorted by `from` in byte order or keys are missed.
// Gives the row whose `from` equals key, else nullptr.
template <size_t N>
const CodePair* find_sorted(const CodePair (&table)[N], std::string_view key) {
  auto it = std::lower_bound(std::begin(table), std::end(table), key,
                             [](const CodePair& p, std::string_view k) { return p.from < k; });
  return it != std::end(table) && it->from == key ? it : nullptr;
}

// Plain scan for the small tables, which need no order.
template <size_t N>
const CodePair* find_linear(const CodePair (&table)[N], std::string_view key) {
  for (const auto& p : table)
    if (p.from == key) return &p;
  return nullptr;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// True for an empty string, so callers check emptiness themselves.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

// ASCII-only lowering: bytes outside A-Z, UTF-8 included, pass unchanged, and the locale never
// matters.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

[[noreturn]] void malformed(std::string_view tag) {
  // The message shows at most 64 characters of the tag, with "..." when cut, so a huge input never
  // makes a huge error text.
  constexpr size_t kShown = 64;
  std::string shown(tag.substr(0, kShown));
  if (tag.size() > kShown) shown += "...";
  throw LanguageTagError("'" + shown + "' is not a well-formed BCP 47 language tag");
}

// Checks `tag` against the langtag / privateuse syntax of RFC 5646 and returns
// its lower-cased language subtag (empty for a private-use tag).
std::string parse_language(std::string_view tag, const std::string& lowered) {
  // Splits on '-'. Every subtag must be 1 to 8 ASCII letters or digits, so an empty tag, a
  // leading, trailing or doubled dash, a space or a non-ASCII byte fails here. For example,
  // "en--US" gives an empty part after "en".
  std::vector<std::string_view> parts;
  std::string_view rest = lowered;
  while (true) {
    auto dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    if (part.empty() || part.size() > 8 || !all_of(part, is_alnum)) malformed(tag);
    parts.push_back(part);
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }

  size_t i = 0;
  const size_t n = parts.size();
  auto private_use = [&] {
    // "x" followed by one or more subtags of 1 to 8 characters.
    if (i + 1 >= n) malformed(tag);
    i = n;
  };
  // A tag starting with "x" is private use only, which has no language, so an empty string is
  // returned.
  if (parts[0] == "x") {
    private_use();
    return {};
  }
  std::string_view language = parts[i];
  // The language must be letters only and at least two long, so "1en" and "123" fail here.
  if (!all_of(language, is_alpha) || language.size() < 2) malformed(tag);
  ++i;
  // Extended language subtags follow only a language of 2 or 3 letters. Each is exactly three
  // letters, and at most three are taken. In "zh-yue-HK", yue is taken here and the language stays
  // zh. In "en-abc-def-ghi-jkl", "jkl" is left over and fails the final check.
  if (language.size() <= 3) {  // up to three extended language subtags
    for (int k = 0; k < 3 && i < n && parts[i].size() == 3 && all_of(parts[i], is_alpha); ++k) ++i;
  }
  if (i < n && parts[i].size() == 4 && all_of(parts[i], is_alpha)) ++i;  // script
  // A region is two letters or three digits, such as "US" or "419".
  if (i < n && ((parts[i].size() == 2 && all_of(parts[i], is_alpha)) ||
                (parts[i].size() == 3 && all_of(parts[i], is_digit))))
    ++i;  // region
  while (i < n && ((parts[i].size() >= 5) || (parts[i].size() == 4 && is_digit(parts[i][0])))) ++i;  // variants
  // Each singleton other than x opens an extension that needs at least one subtag of 2 to 8
  // characters. "en-a" has none and fails at i == start.
  while (i < n && parts[i].size() == 1 && parts[i] != "x") {  // extensions
    ++i;
    size_t start = i;
    while (i < n && parts[i].size() >= 2) ++i;
    if (i == start) malformed(tag);
  }
  if (i < n && parts[i] == "x") private_use();
  // Any subtag left unconsumed means the tag does not fit the grammar.
  if (i != n) malformed(tag);
  return std::string(language);
}

}  // namespace

std::string shortest_code(std::string_view code) {
  std::string lowered = lower(code);
  // Two letters are only checked for deprecated codes, and three letters go through kShortCodes.
  // Any other length, or a code with no entry, comes back lower-cased.
  if (lowered.size() == 2) {
    if (const auto* p = find_linear(kDeprecated, lowered)) return std::string(p->to);
  } else if (lowered.size() == 3) {
    if (const auto* p = find_sorted(kShortCodes, lowered)) return std::string(p->to);
  }
  return lowered;
}

std::optional<std::string> primary_language(std::string_view tag) {
  std::string lowered = lower(tag);
  // Grandfathered tags are matched whole before parsing, since some, such as "i-klingon", do not
  // fit the grammar. An empty replacement means no language.
  if (const auto* p = find_linear(kGrandfathered, lowered)) {
    if (p->to.empty()) return std::nullopt;
    return std::string(p->to);
  }
  std::string language = parse_language(tag, lowered);
  if (language.empty() || language == "und") return std::nullopt;
  // "IND-id" is lowered to "ind-id", parses to the language "ind", and shortest_code gives "id".
  return shortest_code(language);
}

std::string find_language(std::string_view name) {
  // Trims ASCII whitespace at both ends. An empty or all-blank name becomes an empty view, which
  // is looked up like any other.
  auto begin = name.find_first_not_of(" \t\r\n\f\v");
  std::string_view trimmed =
      begin == std::string_view::npos ? std::string_view{} : name.substr(begin, name.find_last_not_of(" \t\r\n\f\v") - begin + 1);
  // kNames is keyed by the lower-cased English name and must be sorted for find_sorted.
  if (const auto* p = find_sorted(kNames, lower(trimmed))) return std::string(p->to);
  // The message echoes at most 64 characters of the trimmed name.
  throw LanguageNotFound("no language is named '" + std::string(trimmed.substr(0, 64)) + "'");
}

}  // namespace vexo::langtag
