/*
 * Tests deprecation notices. Each marked function gives one notice until a reset, and copies share
 * that state. The message has a fixed format. A throwing handler does not affect the call, and
 * without a handler the notice goes to the logger as a warning.
 */
#include "platform/vexo_core/utils/imports.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"

namespace vexo_core {
namespace {

// Shared options whose values appear in the expected messages below.
const DeprecatedOptions kOptions{.deprecated_in = "0.3.36",
                                 .removed_in = "0.4.0",
                                 .current_version = "0.3.36",
                                 .details = "Use new_thing instead."};

TEST(DeprecatedTest, OneNoticePerMarkedFunctionPerProcess) {
  reset_deprecation_notices_for_testing();
  std::vector<DeprecationNotice> seen;
  ScopedDeprecationHandler capture([&](const DeprecationNotice& n) { seen.push_back(n); });

  // Marking a lambda keeps its result: `add(2, 3)` still returns 5.
  const auto add = deprecated(kOptions)("add", [](int a, int b) { return a + b; });
  const auto hook = deprecated(kOptions)("hook");
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(add(1, 1), 2);
  // The copy shares the same notice state, so calling it gives no second notice.
  const auto copy = add;
  copy(0, 0);
  hook();
  // There is one notice for "add", however often it and its copy are called, and one for "hook".
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "add");
  EXPECT_EQ(seen[0].options.removed_in, "0.4.0");
  EXPECT_EQ(seen[0].message,
            "add is deprecated as of 0.3.36 and will be removed in 0.4.0. Use new_thing instead.");
  EXPECT_EQ(seen[1].name, "hook");

  reset_deprecation_notices_for_testing();
  // After a reset, the same marked function gives its notice again.
  add(0, 0);
  EXPECT_EQ(seen.size(), 3u);

  // A failing receiver never makes the marked call fail.
  reset_deprecation_notices_for_testing();
  // This handler is installed over `capture`. The scoped handlers restore in reverse order, first
  // `capture`'s handler, then the original.
  ScopedDeprecationHandler failing([](const DeprecationNotice&) { throw std::runtime_error("x"); });
  // The handler's exception is swallowed and the function still returns its result.
  EXPECT_EQ(add(4, 4), 8);
}

TEST(DeprecatedTest, WithoutAHandlerTheNoticeIsALoggedWarning) {
  reset_deprecation_notices_for_testing();
  // No handler is set in this test, so the notice must reach this logger.
  vexo_testing::ScopedLogCapture capture(LoggerManager().get_logger("vexo_core.deprecation"));
  deprecated(kOptions)("old_path")();
  ASSERT_EQ(capture.handler().records().size(), 1u);
  EXPECT_EQ(capture.handler().records()[0].level, WARNING);
  EXPECT_EQ(capture.handler().messages()[0],
            "old_path is deprecated as of 0.3.36 and will be removed in 0.4.0. Use new_thing "
            "instead.");
}

}  // namespace
}  // namespace vexo_core
