/*
 * Tests RetryConfig: round trips through handles, mappings and to_map, and errors that collect
 * every refused key. It also covers max_attempts against max_retries and the truth rule for
 * configuration entries. The remaining tests cover back-off growth, the cap and jitter bounds, and
 * checks on seconds set directly in the public fields.
 */
#include "platform/vexo_core/retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/duration/duration.h"

namespace vexo_core {
namespace {

TEST(RetryConfigTest, ReadsHandlesAndMappings) {
  const RetryConfig set{.timeout = 300, .max_retries = 3};
  // The handle, the mapping and the to_map forms must all read back equal to the same settings;
  // the defaulted operator== compares every field.
  EXPECT_EQ(RetryConfig::from_value(RetryConfig::to_value(set)), set);
  EXPECT_EQ(RetryConfig::from_value(vexo::Map{{"timeout", 300}, {"max_retries", 3}}), set);
  EXPECT_EQ(RetryConfig::from_kwargs(set.to_map()), set);
  EXPECT_EQ(RetryConfig::from_value(vexo::Map{{"timeout", 2.5}}).timeout, 2.5);
  EXPECT_THROW(RetryConfig::from_value("300"), TypeError);
  try {
    // Four keys fail in four ways: a negative number, a non-integer, an unknown name and a
    // non-boolean jitter. All must appear in the one error.
    RetryConfig::from_kwargs({{"timeout", -1}, {"max_retries", 1.5}, {"retries", 2}, {"jitter", 1}});
    FAIL() << "no error";
  } catch (const RetrySettingsError& e) {
    const std::string text = e.what();
    for (const char* part : {"timeout", "max_retries", "retries: unknown", "jitter"})
      EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    // Each refused key once, and none of the accepted ones.
    std::vector<std::string> names = e.rejected();
    // Sorted so that the check does not depend on the mapping's iteration order, which sets the
    // order of rejected().
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"jitter", "max_retries", "retries", "timeout"}));
    // RetrySettingsError names itself by its ValueError base.
    EXPECT_EQ(e.type_name(), "ValueError");
  }
  try {
    // The valid max_delay beside the bad factor must not be listed.
    RetryConfig::from_kwargs({{"backoff_factor", 0.5}, {"max_delay", 5}});
    FAIL() << "no error";
  } catch (const RetrySettingsError& e) {
    EXPECT_EQ(e.rejected(), (std::vector<std::string>{"backoff_factor"}));
  }
}

TEST(RetryConfigTest, MaxAttemptsCountsTheFirstAttempt) {
  EXPECT_EQ(RetryConfig::from_kwargs({{"max_attempts", 2}, {"timeout", 300}}),
            (RetryConfig{.timeout = 300, .max_retries = 1}));
  EXPECT_EQ(RetryConfig::from_kwargs({{"max_attempts", 1}}).max_retries, 0);
  // Agreeing values are accepted: five attempts are four retries.
  EXPECT_EQ(RetryConfig::from_kwargs({{"max_retries", 4}, {"max_attempts", 5}}).max_retries, 4);
  // A disagreeing pair names both keys; an out-of-range or text value names only max_attempts.
  const std::vector<std::pair<vexo::Map, std::vector<std::string>>> refused = {
      {{{"max_attempts", 2}, {"max_retries", 3}}, {"max_attempts", "max_retries"}},
      {{{"max_attempts", 0}}, {"max_attempts"}},
      {{{"max_attempts", "2"}}, {"max_attempts"}},
  };
  for (const auto& [kwargs, rejected] : refused) {
    try {
      RetryConfig::from_kwargs(kwargs);
      ADD_FAILURE() << "no error for " << vexo::repr(kwargs);
    } catch (const RetrySettingsError& e) {
      EXPECT_EQ(e.rejected(), rejected) << e.what();
    }
  }
}

TEST(RetryConfigTest, TruthOfRetryConfigEntries) {
  const std::vector<std::pair<vexo::Value, bool>> cases = {
      {nullptr, false}, {false, false}, {0, false}, {0.0, false}, {"", false},
      {vexo::Map{}, false}, {vexo::List{}, false}, {true, true}, {1, true}, {"x", true},
      {vexo::Map{{"timeout", 1}}, true}, {RetryConfig::to_value({}), true}};
  // An object handle counts as set even with default settings, while an empty mapping does not.
  for (const auto& [value, truth] : cases) EXPECT_EQ(RetryConfig::is_set(value), truth) << vexo::repr(value);
}

TEST(RetryConfigTest, BackoffGrowsAndIsCapped) {
  const RetryConfig c{.base_delay = 0.5, .backoff_factor = 2, .max_delay = 3, .jitter = false};
  // The delay is 0.5 * 2^(n-1) seconds: 0.5, 1, 2, then 4 capped at max_delay 3.
  EXPECT_EQ(c.delay_before_retry(1).count(), 500);
  EXPECT_EQ(c.delay_before_retry(2).count(), 1000);
  EXPECT_EQ(c.delay_before_retry(3).count(), 2000);
  EXPECT_EQ(c.delay_before_retry(4).count(), 3000);
  RetryConfig j = c;
  j.jitter = true;
  // Jitter is random, so several draws are checked against the bounds: 1000 ms scaled by a factor
  // from 0.75 to 1.0.
  for (int i = 0; i < 20; ++i) {
    const auto d = j.delay_before_retry(2).count();
    EXPECT_GE(d, 750);
    EXPECT_LE(d, 1000);
  }
}

// The fields are public: seconds set without from_kwargs are checked where
// they become durations. NaN and negatives are refused as the settings'
// error naming the field; an endless time saturates.
TEST(RetryConfigTest, SecondsInTheFieldsAreCheckedWhereTheyBecomeDurations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each case expects either a refusal naming one field or, with `rejected` empty, the timeout and
  // the delay before retry 2.
  struct Case {
    const char* label;
    RetryConfig config;
    std::string rejected;  // "" when accepted
    std::chrono::milliseconds timeout, delay;
  } cases[] = {
      {"NaN timeout", {.timeout = nan}, "timeout", {}, {}},
      {"negative timeout", {.timeout = -1}, "timeout", {}, {}},
      {"NaN base delay", {.base_delay = nan}, "base_delay", {}, {}},
      {"negative base delay", {.base_delay = -1}, "base_delay", {}, {}},
      {"NaN max delay", {.max_delay = nan}, "max_delay", {}, {}},
      {"negative max delay", {.max_delay = -1}, "max_delay", {}, {}},
      {"NaN backoff factor", {.backoff_factor = nan}, "backoff_factor", {}, {}},
      {"endless times", {.timeout = inf, .base_delay = 1e300, .max_delay = inf, .jitter = false}, "",
       vexo::duration::LONGEST, vexo::duration::LONGEST},
      {"no limit, no delay", {.timeout = 0, .base_delay = 0, .backoff_factor = inf, .max_delay = 0}, "",
       std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
      {"one and a half seconds", {.timeout = 1.5, .base_delay = 1.5, .jitter = false}, "",
       std::chrono::milliseconds(1500), std::chrono::milliseconds(3000)},
  };
  // attempt_timeout runs first, so a bad timeout is reported before any delay field. In the
  // endless case the infinite timeout saturates, and 1e300 times 2 under an infinite max_delay
  // saturates as well. A base_delay of 0 gives 0 even with an infinite factor, and 1.5 s times 2
  // gives 3000 ms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      const auto timeout = c.config.attempt_timeout();
      const auto delay = c.config.delay_before_retry(2);
      // Reached only when neither call threw, so an expected refusal that did not happen fails
      // here.
      EXPECT_EQ(c.rejected, "");
      EXPECT_EQ(timeout, c.timeout);
      EXPECT_EQ(delay, c.delay);
    } catch (const RetrySettingsError& e) {
      EXPECT_EQ(e.rejected(), std::vector<std::string>{c.rejected});
      // The message must carry the field name followed by ": ".
      EXPECT_NE(std::string(e.what()).find(c.rejected + ": "), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vexo_core
