// Redaction of free text (twelve substitutions, each run only when the text
// can hold a match, repeated until the text settles, then an optional cut)
// and of key-value data (an allow-list of keys).
#include "vexo_multimodal/utils/redaction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "support/pytext/pytext.h"
#include "support/regex/regex.h"

namespace vexo_multimodal::utils {

const SafeKeySet SAFE_KEYS{
    "approach_type",
    "batch_size",
    "config",
    "modality",
    "model",
    "model_id",
    "output_parser_type",
    "preset",
    "prompt_builder_kwargs",
    "route_mapping",
    "source_modality",
    "strategy",
    "system_template",
    "target_modality",
    "task_type",
    "user_template",
};

const SafeKeySet SNOWFLAKE_SESSION_SAFE_KEYS{
    "account",
    "application",
    "authenticator",
    "client_session_keep_alive",
    "connection_name",
    "database",
    "host",
    "login_timeout",
    "port",
    "protocol",
    "role",
    "schema",
    "user",
    "validate_default_parameters",
    "warehouse",
};

namespace {

constexpr std::string_view kMask = "[REDACTED]";
constexpr std::string_view kTruncated = "\u2026[TRUNCATED]";

// The patterns, in the order redact_text applies them; compiled once.
struct Patterns {
  // Secrets recognised by their shape alone: a PEM private-key block (to its
  // END line, or to the end of a cut text), and provider tokens with a fixed
  // prefix, length and alphabet, and JWTs, each standing on its own.
  vexo::Regex secret_shape{
      R"re(-----BEGIN ((?:[A-Z0-9]+ )*)PRIVATE KEY-----[\s\S]*?(?:(-----END \1PRIVATE KEY-----)|(?![\s\S]))|(?<![A-Za-z0-9_-])(?:(?:AKIA|ASIA)[0-9A-Z]{16}|gh[po]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{82}|glpat-[A-Za-z0-9_-]{20}|xox[bp]-[0-9A-Za-z-]{20,}|sk-[A-Za-z0-9_-]{20,}|[sr]k_live_[0-9A-Za-z]{24,}|AIza[0-9A-Za-z_-]{35}|ya29\.[0-9A-Za-z_-]{20,}|SG\.[0-9A-Za-z_-]{22}\.[0-9A-Za-z_-]{43}|npm_[A-Za-z0-9]{36}|hf_[A-Za-z0-9]{34}|dop_v1_[a-f0-9]{64}|eyJ[A-Za-z0-9_-]{5,}\.eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)(?![A-Za-z0-9_-]))re"};
  // A bearer credential anywhere; or, after an authorization key word and
  // its separator, any other scheme word: its credential (the rest of the
  // header line) is masked here and the key-word rule masks the scheme word.
  // After "=" only a known scheme counts, so that in "authorization=abc
  // region=x" the next pair stays. A scheme word holds no ":" or "=", so a
  // failed attempt never runs over the next key word's separator (no
  // quadratic backtracking). A scheme word that is already the mask was put
  // there by the key-word rule, which judged the rest of the line (after a
  // bearer credential, say): it is left as it is.
  vexo::Regex bearer{
      R"re((?i)\bBearer\s+[^\s,;]+|(['\"]?)(authorization)\1(\s*:\s*|\s*=\s*(?=(?:basic|digest|negotiate|ntlm|aws4-hmac-sha256|hoba|mutual|vapid|scram-sha-1|scram-sha-256|token|dpop|gnap|privatetoken)[ \t]))(?!['\"]|bearer\b|(?-i:\[REDACTED\])(?![^\s,;'\":=]))([^\s,;'\":=]+)([ \t]+)\S[^\r\n]*)re"};
  vexo::Regex quoted_secret{
      R"re((?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(['\"])(.*?)\4)re"};
  vexo::Regex secret_value{
      R"re((?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(?!['\"])([^\s,;'\"]+))re"};
  vexo::Regex sensitive_field{
      R"re((?im)\b(prompt|content|payload|request(?:_body)?|response(?:_body)?|input_value|headers)(\s*[:=]\s*).*$)re"};
  // A URL up to whitespace, a bracket, a parenthesis, an angle bracket or a
  // quote; a bracketed IPv6 host (after optional user information) counts
  // as part of the URL, and so does a mask after the host ("[REDACTED]", a
  // query value masked by the key rules or a URL already reduced), so that
  // a reduced URL stays as it is.
  vexo::Regex url{
      R"re((?i)\bhttps?://(?:(?:[^\s\]\[()<>\"'/?#]*@)?\[[0-9a-f:.]+(?:%[^\s\]\[()<>\"'/?#]*)?\][^\s\]\[()<>\"']*+(?:(?-i:\[REDACTED\])[^\s\]\[()<>\"']*+)*+|[^\s\]\[()<>\"']++(?:(?-i:\[REDACTED\])[^\s\]\[()<>\"']*+)*+))re"};
  vexo::Regex windows_path{R"re(\b[A-Za-z]:\\(?:[^\\\s]+\\)*[^\\\s,;:]+)re"};
  vexo::Regex absolute_path{
      R"re((?<![\w:])/(?:home|workspace|tmp|var|Users|opt|mnt|root|private|usr|etc|data|srv)/[^\s\"'<>(),;]+)re"};
  // A Cookie or Set-Cookie header: the rest of its line.
  vexo::Regex cookie_header{R"re((?i)\b((?:set-)?cookie)([ \t]*:[ \t]*)(\S[^\r\n]*))re"};
  // The value after a key that ends in a secret word, quoted or not, written
  // in any case ("client_secret", "clientSecret", "x-api-key",
  // "SecretAccessKey"): quoted (escapes allowed) or bare. Possessive runs
  // keep an unclosed quote from backtracking.
  vexo::Regex secret_key{
      R"re((?i)(secret|token|password|passwd|api[_-]?key|private[_-]?key|access[_-]?key|credentials?|cookie)(['\"]?)(\s*+[:=]\s*)(?:\"((?:[^\"\\\r\n]++|\\.)*+)\"|'((?:[^'\\\r\n]++|\\.)*+)'|(?!['\"])([^\s,;'\"]+)))re"};
  // A command-line option naming a secret, then a space and its value
  // ("--password VALUE"; the "=" form is a key and value above).
  vexo::Regex secret_option{
      R"re((?<![\w-])(--(?:[A-Za-z0-9]+-)*(?i:password|passwd|token|secret|api-?key|access-?key|private-?key|credentials?))([ \t]+)(?:\"((?:[^\"\\\r\n]++|\\.)*+)\"|'((?:[^'\\\r\n]++|\\.)*+)'|(?![-'\"])([^\s'\"]+)))re"};
  // User information of a URL of any other scheme than http and https
  // ("postgres://user:pw@host", "redis://:pw@host").
  vexo::Regex userinfo{
      R"re((?i)(?<![a-z0-9+.-])(?!https?://)([a-z][a-z0-9+.-]*://)([^\s/?#\"'<>]+)@)re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool is_masked(std::string_view value) { return value == REDACTED || value == kMask; }

// --- what a text may hold -------------------------------------------------
// One pass over the input tells which rules can match at all, so that a
// short line runs only those. Each hint is a condition that every match of
// its rules needs. A byte past ASCII turns every hint on: case folding and
// Unicode white space widen what the patterns match.
//
// The hints of the input hold for the text every later rule sees: a rule
// puts back only text of its own match, and masks that begin and end with
// "[", "]", "-" or "@", which extend no key word, run of token characters or
// "://" across their edges.
struct Hints {
  bool bearer = false;       // "bearer" in any case, or "authorization" before a separator
  bool key_word = false;     // a key word of the two key rules before ":" or "="
  bool secret_word = false;  // a secret word before ":" or "=" (cookie included)
  bool cookie = false;       // "cookie" before ":"
  bool field = false;        // a sensitive field name before ":" or "="
  bool scheme = false;       // "://"
  bool drive = false;        // ":\"
  bool slash = false;        // "/"
  bool shape = false;        // a place in shape_starts
  bool option = false;       // "--"
  bool at = false;           // "@"
  bool ascii = true;         // no byte past ASCII: the key rules may start at known places
  // Where a secret shape can start: a run of token characters that begins
  // with a provider prefix or "eyJ" (the rule's look-behind allows no other
  // start), and "-----BEGIN ".
  std::vector<std::size_t> shape_starts{};
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ends_with_word(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  const std::string_view tail = text.substr(text.size() - word.size());
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(tail[i]) != word[i]) return false;
  return true;
}

// Byte classes of the scan.
enum : unsigned char { kToken = 1, kSpace = 2, kMark = 4, kHigh = 8, kWord = 16 };

constexpr auto kClasses = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      t[c] |= kToken;
    if ((c >= '\t' && c <= '\r') || (c >= 0x1c && c <= ' ')) t[c] |= kSpace;  // Python's ASCII \s
    if (c >= 0x80) t[c] |= kHigh;
    if ((t[c] & kToken) && c != '-') t[c] |= kWord;  // ASCII \w
  }
  for (unsigned char c : {':', '=', '/', '@', '-', 'b', 'B'}) t[c] |= kMark;
  return t;
}();

// The key words that may end right before the separator at `sep`, after
// white space and an optional quote (field names take no quote).
void note_key_before(std::string_view text, std::size_t sep, Hints& h) {
  std::string_view key = text.substr(0, sep);
  while (!key.empty() && (kClasses[static_cast<unsigned char>(key.back())] & kSpace))
    key.remove_suffix(1);
  const bool quoted = !key.empty() && (key.back() == '"' || key.back() == '\'');
  if (quoted) key.remove_suffix(1);
  if (key.empty()) return;
  const auto is = [&](std::string_view word) { return ends_with_word(key, word); };
  const auto secret = [&] { h.key_word = h.secret_word = true; };
  const auto field = [&] { h.field = h.field || !quoted; };
  switch (ascii_lower(key.back())) {  // words by their last letter
    case 'y':
      if (is("key")) secret();
      if (is("request_body") || is("response_body")) field();
      break;
    case 'n':
      if (is("token")) secret();
      if (is("authorization")) {
        secret();
        h.bearer = true;
      }
      break;
    case 'd':
      if (is("password") || is("passwd")) secret();
      if (is("payload")) field();
      break;
    case 't':
      if (is("secret")) secret();
      if (is("prompt") || is("content") || is("request")) field();
      break;
    case 'l':
    case 's':
      if (is("credential") || is("credentials")) secret();
      if (is("headers")) field();
      break;
    case 'e':
      if (is("cookie")) h.secret_word = h.cookie = true;
      if (is("response") || is("input_value")) field();
      break;
    default:
      break;
  }
}

bool starts_a_shape(std::string_view rest) {
  static constexpr std::string_view kPrefixes[] = {
      "AKIA", "ASIA",  "gh",  "github_pat_", "glpat-", "xox",     "sk", "rk_live_",
      "AIza", "ya29.", "SG.", "npm_",        "hf_",    "dop_v1_", "eyJ"};
  constexpr std::string_view kFirstLetters = "AgxsrySnhde";
  if (kFirstLetters.find(rest.front()) == std::string_view::npos) return false;
  for (std::string_view prefix : kPrefixes)
    if (rest.starts_with(prefix)) return true;
  return false;
}

Hints scan(std::string_view text) {
  Hints h;
  std::size_t run = 0;  // token characters in a row
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char cls = kClasses[static_cast<unsigned char>(c)];
    run = (cls & kToken) ? run + 1 : 0;
    if (run == 1 && starts_a_shape(text.substr(i))) h.shape_starts.push_back(i);
    if (!(cls & (kMark | kHigh))) continue;
    switch (c) {
      case ':':
        if (i + 2 < text.size() && text[i + 1] == '/' && text[i + 2] == '/') h.scheme = true;
        if (i + 1 < text.size() && text[i + 1] == '\\') h.drive = true;
        note_key_before(text, i, h);
        break;
      case '=':
        note_key_before(text, i, h);
        break;
      case '/':
        h.slash = true;
        break;
      case '@':
        h.at = true;
        break;
      case '-':
        if (i + 1 < text.size() && text[i + 1] == '-') {
          h.option = true;
          if (text.compare(i, 11, "-----BEGIN ") == 0) h.shape_starts.push_back(i);
        }
        break;
      case 'b':
      case 'B':
        if (!h.bearer && ends_with_word(text.substr(i, 6), "bearer")) h.bearer = true;
        break;
      default:  // past ASCII
        return {true, true, true, true, true, true, true, true, true, true, true, false};
    }
  }
  h.shape = !h.shape_starts.empty();
  return h;
}

// --- where a key rule can match --------------------------------------------
// In ASCII text every match of a key rule starts at a key word that ends
// right before a ":" or "=" (after white space and an optional quote), so the
// rules try those places alone instead of searching every letter.

// How a key word and its quotes stand before the separator.
enum class KeyQuote {
  around,  // (['"]?)KEY\1: a quote after the key needs the same one before it
  after,   // KEY['"]?: a quote may follow the key
  none,    // KEY: no quote
};

constexpr std::string_view kQuotedSecretWords[] = {
    "apikey",        "api_key",       "api-key",      "accesskey",    "access_key",
    "access-key",    "accesstoken",   "access_token", "access-token", "refreshtoken",
    "refresh_token", "refresh-token", "token",        "password",     "passwd",
    "secret",        "authorization", "credential",   "credentials"};
constexpr std::string_view kAuthorizationWords[] = {"authorization"};
constexpr std::string_view kFieldWords[] = {"prompt",        "content",      "payload",
                                            "request",       "request_body", "response",
                                            "response_body", "input_value",  "headers"};
constexpr std::string_view kSecretKeyWords[] = {
    "secret",     "token",      "password",    "passwd",      "apikey",    "api_key",
    "api-key",    "privatekey", "private_key", "private-key", "accesskey", "access_key",
    "access-key", "credential", "credentials", "cookie"};

bool is_quote(char c) { return c == '"' || c == '\''; }

// Calls `f` with the offset of every `a` and `b` in `text`, in order.
template <typename F>
void for_each_of(std::string_view text, char a, char b, F&& f) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto next = [&](const char* from, char c) {
    return static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
  };
  const char* at_a = next(begin, a);
  const char* at_b = next(begin, b);
  while (at_a || at_b) {
    const char*& first = !at_b || (at_a && at_a < at_b) ? at_a : at_b;
    f(static_cast<std::size_t>(first - begin));
    first = next(first + 1, *first);
  }
}

template <std::size_t N>
void add_key_starts(std::string_view text, const std::string_view (&words)[N], KeyQuote quote,
                    std::vector<std::size_t>& starts) {
  for_each_of(text, ':', '=', [&](std::size_t sep) {
    std::size_t end = sep;
    while (end > 0 && (kClasses[static_cast<unsigned char>(text[end - 1])] & kSpace)) --end;
    const bool quoted = end > 0 && is_quote(text[end - 1]);
    if (quoted && quote == KeyQuote::none) return;
    if (quoted) --end;
    const std::string_view key = text.substr(0, end);
    if (key.empty()) return;
    const char last = ascii_lower(key.back());
    for (std::string_view word : words) {
      if (word.back() != last || !ends_with_word(key, word)) continue;
      const std::size_t start = end - word.size();
      if (!quoted || quote == KeyQuote::after) {
        starts.push_back(start);
      } else if (start > 0 && text[start - 1] == text[end]) {
        starts.push_back(start - 1);
      }
    }
  });
}

// Where the bearer rule can match: "bearer" in any case after a word
// boundary, or the authorization key word before its separator.
std::vector<std::size_t> bearer_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for_each_of(text, 'b', 'B', [&](std::size_t i) {
    const bool boundary = i == 0 || !(kClasses[static_cast<unsigned char>(text[i - 1])] & kWord);
    if (boundary && ends_with_word(text.substr(i, 6), "bearer")) starts.push_back(i);
  });
  add_key_starts(text, kAuthorizationWords, KeyQuote::around, starts);
  return starts;
}

// --- replacements ------------------------------------------------------------

// Key word with its quotes and separator.
void append_key(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(m.group(2)).append(m.group(1)).append(m.group(3));
}

// The value of a key or option rule: groups `first` (double-quoted),
// `first` + 1 (single-quoted) and `first` + 2 (bare), masked unless it
// already is.
void append_value(const vexo::Match& m, std::size_t first, std::string& out) {
  const std::size_t g = m.has_group(first) ? first : m.has_group(first + 1) ? first + 1 : first + 2;
  const std::string_view quote = g == first ? "\"" : g == first + 1 ? "'" : "";
  out.append(quote).append(is_masked(m.group(g)) ? m.group(g) : kMask).append(quote);
}

void mask_shape(const vexo::Match& m, std::string& out) {
  if (m.group(0).front() != '-') {
    out.append(kMask);
    return;
  }
  out.append("-----BEGIN ").append(m.group(1)).append("PRIVATE KEY-----").append(kMask);
  out.append(m.group(2));
}

void mask_bearer(const vexo::Match& m, std::string& out) {
  if (!m.has_group(2)) {
    out.append("Bearer ").append(kMask);
    return;
  }
  append_key(m, out);
  out.append(m.group(4)).append(m.group(5)).append(kMask);
}

void mask_quoted_secret(const vexo::Match& m, std::string& out) {
  if (is_masked(m.group(5))) {
    out.append(m.group(0));
    return;
  }
  append_key(m, out);
  out.append(m.group(4)).append(kMask).append(m.group(4));
}

void mask_secret_value(const vexo::Match& m, std::string& out) {
  if (is_masked(m.group(4))) {
    out.append(m.group(0));
    return;
  }
  append_key(m, out);
  out.append(kMask);
}

void mask_field(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(m.group(2)).append(kMask);
}

void mask_url(const vexo::Match& m, std::string& out) {
  const std::string_view url = m.group(0);
  const std::size_t sep = url.find("://");
  const std::string_view scheme = url.substr(0, sep);
  std::string_view authority = url.substr(sep + 3);
  for (char stop : {'/', '?', '#'}) authority = authority.substr(0, authority.find(stop));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  out.append(scheme).append("://").append(authority).append("/").append(kMask);
}

void mask_path(const vexo::Match&, std::string& out) { out.append("[PATH]"); }

void mask_cookie(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(m.group(2)).append(is_masked(m.group(3)) ? m.group(3) : kMask);
}

void mask_secret_key(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(m.group(2)).append(m.group(3));
  append_value(m, 4, out);
}

void mask_option(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(m.group(2));
  append_value(m, 3, out);
}

void mask_userinfo(const vexo::Match& m, std::string& out) {
  out.append(m.group(1)).append(is_masked(m.group(2)) ? m.group(2) : kMask).append("@");
}

using Mask = void (*)(const vexo::Match&, std::string&);

// Runs `rule` over `text` when the hint allows a match.
void run(std::string& text, bool may_match, const vexo::Regex& rule, Mask mask) {
  if (may_match) rule.substitute(text, mask);
}

// The same, trying the rule only where `starts_of(text)` says a match can
// start (when the text is ASCII; otherwise everywhere).
template <typename StartsOf>
void run_at(std::string& text, const Hints& h, bool may_match, const vexo::Regex& rule,
            StartsOf starts_of, Mask mask) {
  if (!may_match) return;
  if (!h.ascii) {
    rule.substitute(text, mask);
    return;
  }
  std::vector<std::size_t> starts = starts_of(std::string_view(text));
  std::sort(starts.begin(), starts.end());
  if (!starts.empty()) rule.substitute_at(text, starts, mask);
}

// A key rule: tried only where one of its key words stands before a separator.
template <std::size_t N>
void run_keyed(std::string& text, const Hints& h, bool may_match, const vexo::Regex& rule,
               const std::string_view (&words)[N], KeyQuote quote, Mask mask) {
  const auto starts_of = [&](std::string_view t) {
    std::vector<std::size_t> starts;
    add_key_starts(t, words, quote, starts);
    return starts;
  };
  run_at(text, h, may_match, rule, starts_of, mask);
}

// One pass of the twelve rules.
std::string redact_pass(std::string text) {
  const Patterns& p = patterns();
  const Hints h = scan(text);
  // The first rule sees the input itself, whose shape starts the scan found.
  const auto input_shape_starts = [&](std::string_view) { return h.shape_starts; };
  run_at(text, h, h.shape, p.secret_shape, input_shape_starts, mask_shape);
  run_at(text, h, h.bearer, p.bearer, bearer_starts, mask_bearer);
  run_keyed(text, h, h.key_word, p.quoted_secret, kQuotedSecretWords, KeyQuote::around,
            mask_quoted_secret);
  run_keyed(text, h, h.key_word, p.secret_value, kQuotedSecretWords, KeyQuote::around,
            mask_secret_value);
  run_keyed(text, h, h.field, p.sensitive_field, kFieldWords, KeyQuote::none, mask_field);
  run(text, h.scheme, p.url, mask_url);
  run(text, h.drive, p.windows_path, mask_path);
  run(text, h.slash, p.absolute_path, mask_path);
  run(text, h.cookie, p.cookie_header, mask_cookie);
  run_keyed(text, h, h.secret_word, p.secret_key, kSecretKeyWords, KeyQuote::after,
            mask_secret_key);
  run(text, h.option, p.secret_option, mask_option);
  run(text, h.scheme && h.at, p.userinfo, mask_userinfo);
  return text;
}

// Passes after the first one; a text needs one or two more at most, the
// bound only guards against a rule set that would never settle.
constexpr int kMaxExtraPasses = 8;

// The rules, run until the text no longer changes. A mask can give a later
// rule a match it did not have (a URL reduced right after a key word and its
// separator), so one pass may leave work for the next; a text that a pass
// leaves alone is settled.
std::string settle(std::string_view value) {
  std::string text = redact_pass(std::string(value));
  if (text == value) return text;
  for (int pass = 0; pass < kMaxExtraPasses; ++pass) {
    std::string again = redact_pass(text);
    if (again == text) break;
    text = std::move(again);
  }
  return text;
}

// The settled text cut to `limit` characters. A text that such a cut made
// ends in the marker: the rules do not see the marker (a value cut short
// would run into it and be masked anew), and it is put back after them.
std::string settle_and_cut(std::string_view value, std::size_t limit) {
  const bool was_cut = value.ends_with(kTruncated);
  if (was_cut) value.remove_suffix(kTruncated.size());
  std::string text = settle(value);
  const std::string_view kept = vexo::pytext::cut(text, limit);
  if (kept.size() < text.size()) {
    text.resize(kept.size());
    text.append(kTruncated);
  } else if (was_cut) {
    text.append(kTruncated);
  }
  return text;
}

}  // namespace

// Redacting a redacted text (with the same limit) gives it back unchanged,
// which is what lets the diagnostics keep a message they stored redacted.
std::string redact_text(std::string_view value, RedactTextOptions options) {
  if (!options.limit) return settle(value);
  std::string text = settle_and_cut(value, *options.limit);
  // A cut can give a rule a new match at its end (a key block that lost its
  // END line, a token that lost the word it ran into): redact the cut text
  // again until it stays. A text without the marker is settled already.
  for (int pass = 0; pass < kMaxExtraPasses && text.ends_with(kTruncated); ++pass) {
    std::string again = settle_and_cut(text, *options.limit);
    if (again == text) break;
    text = std::move(again);
  }
  return text;
}

vexo::Value redact_sensitive_data(const vexo::Value& data, const SafeKeySet* safe_keys) {
  return redact_sensitive_data(data, safe_keys ? *safe_keys : SAFE_KEYS);
}

vexo::Value redact_sensitive_data(const vexo::Value& data, const SafeKeySet& safe_keys) {
  if (const vexo::Map* map = data.if_map()) {
    vexo::Map out;
    for (const auto& [key, item] : *map) {
      if (safe_keys.contains(vexo::pytext::lower(key))) {
        out.set(key, redact_sensitive_data(item, safe_keys));
      } else {
        out.set(key, REDACTED);
      }
    }
    return out;
  }
  if (const vexo::List* list = data.if_list()) {
    vexo::List out;
    out.reserve(list->size());
    for (const vexo::Value& item : *list) out.push_back(redact_sensitive_data(item, safe_keys));
    return out;
  }
  return data;
}

}  // namespace vexo_multimodal::utils
