// Reusable redaction of log and error text and of key-value data.
//
//   redact_text("token=abc https://u:p@host/x?q=1")
//       -> "token=[REDACTED] https://host/[REDACTED]"
//   redact_text("psql --password pw postgres://app:pw@db/app")
//       -> "psql --password [REDACTED] postgres://[REDACTED]@db/app"
//   redact_text(long_message, {.limit = 2000})   // cut, then "…[TRUNCATED]"
//   redact_sensitive_data(Map{{"model_id", "m"}, {"api_key", "k"}})
//       -> {"model_id": "m", "api_key": "REDACTED"}
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "support/value/value.h"

namespace vexo_multimodal::utils {

// Mask of a value in key-value data; also one of the two texts that count as
// already masked inside text.
inline constexpr std::string_view REDACTED = "REDACTED";

// An immutable set of lower-case key names.
using SafeKeySet = std::set<std::string, std::less<>>;
// The default allow-list of redact_sensitive_data.
extern const SafeKeySet SAFE_KEYS;
// The allow-list for Snowflake session settings.
extern const SafeKeySet SNOWFLAKE_SESSION_SAFE_KEYS;

struct RedactTextOptions {
  // Characters (code points) kept before "…[TRUNCATED]"; none means no limit.
  std::optional<std::size_t> limit;
};

// Masks secrets, sensitive "field: value" lines, URLs and local paths, and
// secrets known by their shape: provider tokens with a fixed prefix, length
// and alphabet (AKIA…, ghp_…, sk-…, xoxb-…), JWTs, PEM private-key blocks,
// values of keys that end in a secret word in any quoting or case
// ("clientSecret", "x-api-key"), "--password VALUE" options, Cookie and
// Set-Cookie headers, and the user information of non-HTTP URLs. A redacted
// text redacts to itself (with the same limit): the rules run again until
// the text settles, and the marker of an earlier cut stays at the end.
std::string redact_text(std::string_view value, RedactTextOptions options = {});

// A copy of `data` in which every map value whose lower-cased key is not in
// `safe_keys` (SAFE_KEYS when absent) becomes "REDACTED"; maps and lists are
// rebuilt at every level, leaves are kept unchanged.
vexo::Value redact_sensitive_data(const vexo::Value& data,
                                  const SafeKeySet* safe_keys = nullptr);
vexo::Value redact_sensitive_data(const vexo::Value& data, const SafeKeySet& safe_keys);

}  // namespace vexo_multimodal::utils
