#include "support/duration/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace vexo::duration {
namespace {

using namespace std::chrono_literals;

TEST(FromSecondsTest, RefusesNaNAndNegativesRoundsUpAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    std::optional<std::chrono::milliseconds> expected;  // nullopt: refused
  } cases[] = {
      {nan, std::nullopt},  {-1, std::nullopt},  {-inf, std::nullopt}, {-1e-9, std::nullopt},
      {1e300, LONGEST},     {inf, LONGEST},      {0, 0ms},             {1.5, 1500ms},
      {0.0004, 1ms},  // a positive time never becomes zero
      {3.2e9, LONGEST},  // a little more than a century
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(from_seconds(c.seconds), c.expected);
  }
}

// A saturated limit can be added to any standard clock's now() as that
// clock's own duration.
TEST(FromSecondsTest, TheLongestDurationFitsBesideEveryClocksNow) {
  const auto steady_room = std::chrono::steady_clock::time_point::max() - std::chrono::steady_clock::now();
  const auto system_room = std::chrono::system_clock::time_point::max() - std::chrono::system_clock::now();
  EXPECT_GT(steady_room, LONGEST);
  EXPECT_GT(system_room, LONGEST);
}

}  // namespace
}  // namespace vexo::duration
