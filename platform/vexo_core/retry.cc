/*
 * Turns keyword settings into a RetryConfig and computes per-attempt limits and back-off delays
 * from it. from_kwargs reads every key, collecting problems and the keys at fault instead of
 * stopping at the first. It then reconciles max_attempts with max_retries and throws one
 * RetrySettingsError naming them all. Because the fields are public, delay_before_retry and
 * attempt_timeout check them again when seconds_setting turns seconds into durations. Configs
 * travel as object handles named "RetryConfig" or as mappings.
 */
#include "platform/vexo_core/retry.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/duration/duration.h"

namespace vexo_core {
namespace {

constexpr const char* kTypeName = "RetryConfig";

// Reads one numeric setting; collects a problem instead of throwing, so
// that every faulty setting is reported at once.
void read_number(const vexo::Value& v, std::string_view key, double& out,
                 std::vector<std::string>& problems) {
  if (!v.is_number()) {
    problems.push_back(std::string(key) + ": expected a number, got " + v.type_name());
    return;
  }
  const double d = v.as_number();
  // NaN fails isfinite, so it is refused here along with infinities and negatives; on refusal the
  // field keeps its default.
  if (!std::isfinite(d) || d < 0) {
    problems.push_back(std::string(key) + ": must be a finite number >= 0");
    return;
  }
  out = d;
}

// Refuses one setting that the fields (public, so set without from_kwargs)
// hold.
[[noreturn]] void refuse(const char* key, const char* rule) {
  throw RetrySettingsError(std::string("Invalid retry settings: ") + key + ": " + rule + ".", {key});
}

// A setting in seconds as a duration: NaN and negatives are refused, values
// past the duration's range saturate.
std::chrono::milliseconds seconds_setting(double seconds, const char* key) {
  // from_seconds yields nothing for NaN or negatives; refuse then throws and never returns.
  if (auto d = vexo::duration::from_seconds(seconds)) return *d;
  refuse(key, "must be a number of seconds >= 0");
}

}  // namespace

RetryConfig RetryConfig::from_kwargs(const vexo::Map& kwargs) {
  RetryConfig c;
  std::vector<std::string> problems;
  std::vector<std::string> rejected;
  std::optional<int> retries_given;   // max_retries, when valid
  std::optional<int> attempts_given;  // max_attempts, when valid
  for (const auto& [key, v] : kwargs) {
    // Comparing the count after the branch adds the key to `rejected` exactly once when it
    // produced any problem.
    const std::size_t before = problems.size();
    if (key == "max_attempts") {
      if (!v.is_int() || v.as_int() < 1 || v.as_int() > 101)
        problems.push_back("max_attempts: expected an integer from 1 to 101");
      else
        attempts_given = static_cast<int>(v.as_int());
    } else if (key == "timeout") {
      // A null timeout means no limit (0); any other value must be a finite number >= 0.
      if (!v.is_null()) read_number(v, key, c.timeout, problems);
      else c.timeout = 0;
    } else if (key == "max_retries") {
      // A valid value is also kept in retries_given for the max_attempts check below: max_retries
      // 4 with max_attempts 5 passes, 3 with 2 does not.
      if (!v.is_int() || v.as_int() < 0 || v.as_int() > 100)
        problems.push_back("max_retries: expected an integer from 0 to 100");
      else
        retries_given = c.max_retries = static_cast<int>(v.as_int());
    } else if (key == "base_delay") {
      read_number(v, key, c.base_delay, problems);
    } else if (key == "max_delay") {
      read_number(v, key, c.max_delay, problems);
    } else if (key == "backoff_factor") {
      read_number(v, key, c.backoff_factor, problems);
      // If read_number refused the value, the field still holds its default 2.0, so no second
      // problem is added; 0.5 is stored and then refused here.
      if (c.backoff_factor < 1) problems.push_back("backoff_factor: must be >= 1");
    } else if (key == "jitter") {
      if (!v.is_bool()) problems.push_back("jitter: expected a boolean, got " + v.type_name());
      else c.jitter = v.as_bool();
    } else {
      problems.push_back(key + ": unknown retry setting");
    }
    if (problems.size() != before) rejected.push_back(key);
  }
  // max_attempts counts the first attempt too: n attempts are n - 1 retries.
  if (attempts_given) {
    if (retries_given && *retries_given != *attempts_given - 1) {
      problems.push_back("max_attempts and max_retries disagree (max_attempts counts the first "
                         "attempt: it must be max_retries + 1)");
      rejected.push_back("max_attempts");
      rejected.push_back("max_retries");
    } else {
      // max_attempts applies when max_retries was absent or agrees; e.g. max_attempts 2 gives
      // max_retries 1.
      c.max_retries = *attempts_given - 1;
    }
  }
  if (!problems.empty()) {
    std::string text = "Invalid retry settings: ";
    // Problems are joined with "; " in the order they were found, and one final period is added.
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    throw RetrySettingsError(text + ".", std::move(rejected));
  }
  return c;
}

RetryConfig RetryConfig::from_value(const vexo::Value& value) {
  // A handle holding a RetryConfig is copied out as is, without the checks of from_kwargs.
  if (auto held = value.object_as<RetryConfig>()) return *held;
  if (const auto* m = value.if_map()) return from_kwargs(*m);
  throw TypeError("retry_config must be a RetryConfig or a mapping, not " + value.type_name() +
                  ".");
}

vexo::Value RetryConfig::to_value(const RetryConfig& config) {
  return vexo::Value::object(std::make_shared<RetryConfig>(config), kTypeName);
}

vexo::Map RetryConfig::to_map() const {
  return {{"timeout", timeout},       {"max_retries", max_retries},
          {"base_delay", base_delay}, {"backoff_factor", backoff_factor},
          {"max_delay", max_delay},   {"jitter", jitter}};
}

bool RetryConfig::is_set(const vexo::Value& v) { return vexo::truthy(v); }

std::chrono::milliseconds RetryConfig::delay_before_retry(int retry) const {
  // The results are dropped; these calls only refuse a NaN or negative field before any
  // arithmetic.
  seconds_setting(base_delay, "base_delay");
  seconds_setting(max_delay, "max_delay");
  if (!(backoff_factor >= 1)) refuse("backoff_factor", "must be >= 1");
  // No delay stays none, whatever the factor (0 * inf would be NaN).
  double seconds = base_delay > 0 ? base_delay * std::pow(backoff_factor, std::max(0, retry - 1)) : 0.0;
  // Example with base 0.5, factor 2 and cap 3: retry 1 gives 0.5 s and retry 3 gives 2 s; retry 4
  // would give 4 s and is capped at 3 s. A retry below 1 counts as 1, because the exponent never
  // goes below zero.
  seconds = std::min(seconds, max_delay);
  if (jitter && seconds > 0) {
    // One generator per thread, seeded once, so concurrent callers share no state.
    thread_local std::minstd_rand rng{std::random_device{}()};
    // Scaling by a factor from 0.75 to 1.0 takes off up to a quarter: 1000 ms becomes 750 to 1000
    // ms.
    seconds *= std::uniform_real_distribution<double>(0.75, 1.0)(rng);
  }
  return seconds_setting(seconds, "base_delay");  // checked above: never refused here
}

std::chrono::milliseconds RetryConfig::attempt_timeout() const { return seconds_setting(timeout, "timeout"); }

}  // namespace vexo_core
