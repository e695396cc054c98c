// Redaction of free text (seven substitutions, then an optional cut) and of
// key-value data (an allow-list of keys).
#include "vexo_multimodal/utils/redaction.h"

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
  // A bearer credential anywhere; or, after an authorization key word and
  // its separator, any other scheme word: its credential (the rest of the
  // header line) is masked here and the key-word rule masks the scheme word.
  // A scheme word holds no ":" or "=", so a failed attempt never runs over
  // the next key word's separator (no quadratic backtracking).
  vexo::Regex bearer{
      R"re((?i)\bBearer\s+[^\s,;]+|(['\"]?)(authorization)\1(\s*[:=]\s*)(?!['\"]|bearer\b)([^\s,;'\":=]+)([ \t]+)\S[^\r\n]*)re"};
  vexo::Regex quoted_secret{
      R"re((?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(['\"])(.*?)\4)re"};
  vexo::Regex secret_value{
      R"re((?i)(['\"]?)(api[_-]?key|access[_-]?(?:key|token)|refresh[_-]?token|token|password|passwd|secret|authorization|credentials?)\1(\s*[:=]\s*)(?!['\"])([^\s,;'\"]+))re"};
  vexo::Regex sensitive_field{
      R"re((?im)\b(prompt|content|payload|request(?:_body)?|response(?:_body)?|input_value|headers)(\s*[:=]\s*).*$)re"};
  // A URL up to whitespace, a bracket, a parenthesis, an angle bracket or a
  // quote; a bracketed IPv6 host (after optional user information) counts
  // as part of the URL.
  vexo::Regex url{
      R"re((?i)\bhttps?://(?:(?:[^\s\]\[()<>\"'/?#]*@)?\[[0-9a-f:.]+(?:%[^\s\]\[()<>\"'/?#]*)?\][^\s\]\[()<>\"']*|[^\s\]\[()<>\"']+))re"};
  vexo::Regex windows_path{R"re(\b[A-Za-z]:\\(?:[^\\\s]+\\)*[^\\\s,;:]+)re"};
  vexo::Regex absolute_path{
      R"re((?<![\w:])/(?:home|workspace|tmp|var|Users|opt|mnt|root|private|usr|etc|data|srv)/[^\s\"'<>(),;]+)re"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool is_masked(std::string_view value) { return value == REDACTED || value == kMask; }

std::string redact_url(const vexo::Match& m) {
  const std::string_view url = m.group(0);
  const std::size_t sep = url.find("://");
  const std::string_view scheme = url.substr(0, sep);
  std::string_view authority = url.substr(sep + 3);
  for (char stop : {'/', '?', '#'}) authority = authority.substr(0, authority.find(stop));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string out;
  out.reserve(scheme.size() + authority.size() + 14);
  out.append(scheme).append("://").append(authority).append("/").append(kMask);
  return out;
}

// Key word with its quotes and separator, then the masked value.
std::string masked_key_value(const vexo::Match& m) {
  std::string out;
  out.append(m.group(1)).append(m.group(2)).append(m.group(1)).append(m.group(3));
  return out;
}

}  // namespace

std::string redact_text(std::string_view value, RedactTextOptions options) {
  const Patterns& p = patterns();
  std::string text = p.bearer.replace_all(value, [](const vexo::Match& m) {
    if (!m.has_group(2)) return std::string("Bearer ").append(kMask);
    return masked_key_value(m).append(m.group(4)).append(m.group(5)).append(kMask);
  });
  text = p.quoted_secret.replace_all(text, [](const vexo::Match& m) {
    if (is_masked(m.group(5))) return std::string(m.group(0));
    return masked_key_value(m).append(m.group(4)).append(kMask).append(m.group(4));
  });
  text = p.secret_value.replace_all(text, [](const vexo::Match& m) {
    if (is_masked(m.group(4))) return std::string(m.group(0));
    return masked_key_value(m).append(kMask);
  });
  text = p.sensitive_field.replace_all(text, [](const vexo::Match& m) {
    return std::string(m.group(1)).append(m.group(2)).append(kMask);
  });
  text = p.url.replace_all(text, redact_url);
  text = p.windows_path.replace_all(text, "[PATH]");
  text = p.absolute_path.replace_all(text, "[PATH]");

  if (options.limit) {
    const std::string_view kept = vexo::pytext::cut(text, *options.limit);
    if (kept.size() < text.size()) {
      text.resize(kept.size());
      text.append(kTruncated);
    }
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
