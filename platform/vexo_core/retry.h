// Retry settings of a model invoker: a time limit per attempt, how many times
// a failed attempt is retried, and the exponential back-off between attempts.
//
//   vexo_core::RetryConfig retry{.timeout = 300, .max_retries = 3};
//   config.set("retry_config", vexo_core::RetryConfig::to_value(retry));
//   // Configuration files give the same as a mapping:
//   auto r = vexo_core::RetryConfig::from_value(vexo::Map{{"timeout", 300}, {"max_retries", 3}});
//   r.delay_before_retry(2);  // back-off before the second retry
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"

namespace vexo_core {

// Retry settings that from_kwargs refused. It is a ValueError (and names
// itself so); rejected() lists the refused keys in the order given, so that
// callers can tell which settings were at fault without reading the message.
class RetrySettingsError : public ValueError {
 public:
  RetrySettingsError(std::string message, std::vector<std::string> rejected)
      : ValueError(std::move(message)), rejected_(std::move(rejected)) {}
  const std::vector<std::string>& rejected() const noexcept { return rejected_; }

 private:
  std::vector<std::string> rejected_;
};

struct RetryConfig {
  // Limit of one attempt in seconds; 0 means no limit.
  double timeout = 30.0;
  // Retries after the first attempt (0: the attempt is made once).
  int max_retries = 3;
  // Back-off before retry n (1-based): base_delay * backoff_factor^(n-1)
  // seconds, capped at max_delay, with up to a quarter taken off at random
  // when jitter is on, so that parallel callers do not retry in step.
  double base_delay = 1.0;
  double backoff_factor = 2.0;
  double max_delay = 30.0;
  bool jitter = true;

  // Builds the settings from keyword arguments ("timeout", "max_retries",
  // "base_delay", "backoff_factor", "max_delay", "jitter"); omitted ones keep
  // their defaults. "max_attempts" (1 to 101) is another way to say
  // max_retries: n attempts are n - 1 retries; given with a max_retries that
  // disagrees, both are refused. Throws RetrySettingsError (a ValueError) naming every
  // unknown key, wrongly typed or out-of-range setting.
  static RetryConfig from_kwargs(const vexo::Map& kwargs);
  // A RetryConfig object handle (the same settings) or a mapping as accepted
  // by from_kwargs. Throws vexo_core::TypeError for any other kind of value.
  static RetryConfig from_value(const vexo::Value& value);
  // An object handle named "RetryConfig".
  static vexo::Value to_value(const RetryConfig& config);
  // The settings as a mapping that from_kwargs reads back.
  vexo::Map to_map() const;

  // Whether a "retry_config" entry counts as given, with the truth rule of
  // configuration values: null, false, zero, empty text and empty
  // collections count as not given; an object handle always counts.
  static bool is_set(const vexo::Value& value);

  // The back-off before retry `retry` (1-based). Throws RetrySettingsError
  // for a NaN or negative base_delay or max_delay and a backoff_factor below
  // 1 or NaN (the fields may be set without from_kwargs); an endless delay
  // saturates at vexo::duration::LONGEST.
  std::chrono::milliseconds delay_before_retry(int retry) const;
  // The per-attempt limit as milliseconds (zero: none; an endless limit
  // saturates at vexo::duration::LONGEST). Throws RetrySettingsError for a
  // NaN or negative timeout.
  std::chrono::milliseconds attempt_timeout() const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

}  // namespace vexo_core
