#include "vexo_multimodal/utils/safe_logger.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"

namespace vexo_multimodal::utils {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vexo::List;
using vexo::Map;
using vexo::Value;
using vexo_core::LogCallOptions;

// A logger whose name is unique to the running test.
std::shared_ptr<vexo_core::Logger> test_logger() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return vexo_core::LoggerManager().get_logger(std::string("safe_logger_test.") + info->name());
}

// A wrapped logger that notes which of its entry points received what.
class RecordingLogger : public vexo_core::Logger {
 public:
  using Logger::Logger;
  void log(int level, const Value& msg, const List& args, const LogCallOptions& options) override {
    calls.push_back("log");
    stacklevels.push_back(options.stacklevel);
    Logger::log(level, msg, args, options);
  }
  void _log(int level, const Value& msg, const List& args, std::exception_ptr exc_info,
            std::optional<Map> extra, bool stack_info, int stacklevel,
            std::optional<std::string> exc_text) override {
    calls.push_back("_log");
    stacklevels.push_back(stacklevel);
    Logger::_log(level, msg, args, exc_info, extra, stack_info, stacklevel, exc_text);
  }
  std::vector<std::string> calls;
  std::vector<std::optional<int>> stacklevels;
};

class SafeLoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<vexo_core::Logger> wrapped = test_logger();
  vexo_testing::ScopedLogCapture capture{wrapped};
  std::shared_ptr<SafeLogger> safe = std::make_shared<SafeLogger>(wrapped);

  vexo_core::LogRecord only_record() {
    auto records = capture.handler().records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? vexo_core::LogRecord{} : records.front();
  }
};

struct MessageCase {
  const char* label;
  Value msg;
  List args;
  std::string expected;
};

TEST_F(SafeLoggerTest, WrappedLoggerReceivesFinishedRedactedText) {
  const MessageCase cases[] = {
      {"one conversion", "loaded %s", {"captioner"}, "loaded captioner"},
      {"named from one mapping",
       "model=%(model_id)s key=%(api_key)s",
       {Map{{"model_id", "vision"}, {"api_key", "k-123"}}},
       "model=vision key=REDACTED"},
      {"mapping first of two is positional",
       "%s then %s",
       {Map{{"model_id", "m"}, {"api_key", "k"}}, "x"},
       "{'model_id': 'm', 'api_key': 'REDACTED'} then x"},
      {"too few arguments keeps the template", "%s and %s", {"a"}, "%s and %s"},
      {"too many arguments keeps the template", "just %s", {"a", "b"}, "just %s"},
      {"missing key keeps the template", "%(model)s", {Map{{"other", 1}}}, "%(model)s"},
      {"mapping message", Map{{"model_id", "vision"}, {"api_key", "k"}}, {},
       "{'model_id': 'vision', 'api_key': 'REDACTED'}"},
      {"list message", List{Map{{"secret", "s"}, {"model", "m"}}}, {},
       "[{'secret': 'REDACTED', 'model': 'm'}]"},
      {"number message", 42, {}, "42"},
      {"non-text message with arguments is rendered whole", Map{{"model", "%s"}}, {"gpt"},
       "{'model': 'gpt'}"},
  };
  for (const auto& c : cases) {
    capture.handler().clear();
    safe->log(vexo_core::INFO, c.msg, c.args);
    safe->_log(vexo_core::INFO, c.msg, c.args);
    const auto records = capture.handler().records();
    ASSERT_EQ(records.size(), 2u) << c.label;
    for (const auto& record : records) {
      EXPECT_EQ(record.msg, Value(c.expected)) << c.label;
      EXPECT_TRUE(record.args.empty()) << c.label;
    }
  }
}

TEST_F(SafeLoggerTest, SecretsBroughtInByTextAreRedactedOnEveryPath) {
  const MessageCase cases[] = {
      {"argument brings a credential", "calling with %s", {"password=hunter2"}, "hunter2"},
      {"argument brings a URL", "fetching %s", {"https://user:hunter2@example.com/a?sig=hunter2"},
       "hunter2"},
      {"text message without arguments", "token=hunter2", {}, "hunter2"},
      {"allowed map value holding a credential", Map{{"model", "password=hunter2"}}, {},
       "hunter2"},
      {"formatting failure", "token=hunter2 %s %s", {"x"}, "hunter2"},
  };
  for (const auto& c : cases) {
    capture.handler().clear();
    safe->log(vexo_core::WARNING, c.msg, c.args);
    const auto record = only_record();
    ASSERT_TRUE(record.msg.is_string()) << c.label;
    EXPECT_THAT(record.msg.as_string(), Not(HasSubstr(c.expected))) << c.label;
    EXPECT_THAT(record.msg.as_string(), HasSubstr("[REDACTED]")) << c.label;
    EXPECT_TRUE(record.args.empty()) << c.label;
  }
}

TEST_F(SafeLoggerTest, ExceptionTextAndExtraArriveRedacted) {
  std::exception_ptr error;
  try {
    try {
      throw vexo_core::ValueError("inner token=hunter2");
    } catch (...) {
      vexo_core::raise_from(vexo_core::RuntimeError("outer password=hunter2"),
                            std::current_exception());
    }
  } catch (...) {
    error = std::current_exception();
  }
  safe->error("upload failed", LogCallOptions{.exc_info = error,
                                              .extra = Map{{"model_id", "m"}, {"api_key", "k"}}});
  try {
    std::rethrow_exception(error);
  } catch (...) {
    safe->exception("caught");
  }

  const auto records = capture.handler().records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.exc_info, nullptr);
    ASSERT_TRUE(record.exc_text.has_value());
    EXPECT_THAT(*record.exc_text, Not(HasSubstr("hunter2")));
    EXPECT_THAT(*record.exc_text, HasSubstr("ValueError: inner token="));
    EXPECT_THAT(*record.exc_text, HasSubstr("RuntimeError: outer password="));
  }
  EXPECT_EQ(records[0].extra, (Map{{"model_id", "m"}, {"api_key", "REDACTED"}}));
  const auto lines = capture.handler().lines();
  EXPECT_THAT(lines[0], HasSubstr("ERROR:" + wrapped->name() + ":upload failed\n"));
  EXPECT_THAT(lines[0], Not(HasSubstr("hunter2")));
}

TEST(SafeLoggerForwarding, StacklevelAndDisabledLevels) {
  auto recording = std::make_shared<RecordingLogger>("safe_logger_test.recording");
  recording->setLevel(vexo_core::WARNING);
  SafeLogger safe(recording);

  safe.debug("not shown %s", "x");
  safe.log(vexo_core::INFO, "not shown");
  EXPECT_TRUE(recording->calls.empty());

  struct Case {
    const char* label;
    std::function<void()> call;
    std::string entry;
    std::optional<int> stacklevel;
  };
  const Case cases[] = {
      {"per-level operation adds one", [&] { safe.warning("w"); }, "_log", 2},
      {"_log default goes on as 2", [&] { safe._log(vexo_core::WARNING, "w", {}); }, "_log", 2},
      {"_log adds one to a given level",
       [&] { safe.error("e", LogCallOptions{.stacklevel = 3}); }, "_log", 4},
      {"log adds none when none is given", [&] { safe.log(vexo_core::ERROR, "e"); }, "log",
       std::nullopt},
      {"log forwards a given level",
       [&] { safe.log(vexo_core::ERROR, "e", {}, {.stacklevel = 5}); }, "log", 5},
  };
  for (const auto& c : cases) {
    recording->calls.clear();
    recording->stacklevels.clear();
    c.call();
    ASSERT_FALSE(recording->calls.empty()) << c.label;
    EXPECT_EQ(recording->calls.front(), c.entry) << c.label;
    EXPECT_EQ(recording->stacklevels.front(), c.stacklevel) << c.label;
  }
}

TEST_F(SafeLoggerTest, LevelAndHandlerOperationsFollowTheWrappedLogger) {
  EXPECT_EQ(safe->name(), wrapped->name());
  EXPECT_EQ(safe->level(), vexo_core::DEBUG);  // the wrapped logger's own setting

  safe->setLevel("ERROR");
  EXPECT_EQ(wrapped->level(), vexo_core::ERROR);
  EXPECT_EQ(safe->level(), vexo_core::ERROR);

  wrapped->setLevel(vexo_core::INFO);
  EXPECT_TRUE(safe->isEnabledFor(vexo_core::INFO));
  EXPECT_FALSE(safe->isEnabledFor(vexo_core::DEBUG));
  EXPECT_EQ(safe->getEffectiveLevel(), vexo_core::INFO);


  auto isolated = std::make_shared<vexo_core::Logger>("safe_logger_test.isolated");
  SafeLogger over_isolated(isolated);
  EXPECT_FALSE(over_isolated.hasHandlers());
  auto handler = std::make_shared<vexo_testing::CaptureHandler>();
  over_isolated.addHandler(handler);
  EXPECT_EQ(isolated->handlers().size(), 1u);
  EXPECT_TRUE(over_isolated.handlers().empty());
  EXPECT_TRUE(over_isolated.hasHandlers());
  over_isolated.removeHandler(handler);
  EXPECT_FALSE(over_isolated.hasHandlers());
}

TEST_F(SafeLoggerTest, LocalSafeKeys) {
  EXPECT_EQ(safe->_safe_keys().get(), &SAFE_KEYS);

  safe->add_safe_keys("Account_ID", std::vector<std::string>{"Region", "ZONE"}, SafeKeysArg{"tier"});
  EXPECT_EQ(safe->_extra_safe_keys, (SafeKeySet{"account_id", "region", "tier", "zone"}));
  const auto keys = safe->_safe_keys();
  EXPECT_NE(keys.get(), &SAFE_KEYS);
  EXPECT_TRUE(keys->contains("region"));
  EXPECT_TRUE(keys->contains("model_id"));
  EXPECT_FALSE(SAFE_KEYS.contains("region"));

  // Another wrapper over the same logger keeps the default list.
  auto plain = std::make_shared<SafeLogger>(wrapped);
  const Map data{{"region", "eu"}, {"model_id", "m"}};
  safe->info("%s", data);
  plain->info("%s", data);
  EXPECT_THAT(capture.handler().messages(),
              ::testing::ElementsAre("{'region': 'eu', 'model_id': 'm'}",
                                     "{'region': 'REDACTED', 'model_id': 'm'}"));
}

TEST_F(SafeLoggerTest, FactoryMakesNewWrappersWithTheirOwnKeys) {
  auto first = get_safe_logger(wrapped->name());
  auto second = get_safe_logger(wrapped->name(), SNOWFLAKE_SESSION_SAFE_KEYS);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->logger, wrapped);
  EXPECT_EQ(second->logger, wrapped);
  EXPECT_EQ(get_safe_logger()->logger, vexo_core::LoggerManager().get_logger());

  second->info("%s", Map{{"account", "acme"}, {"password", "p"}, {"warehouse", "wh"}});
  EXPECT_THAT(capture.handler().messages(),
              ::testing::ElementsAre("{'account': 'acme', 'password': 'REDACTED', 'warehouse': 'wh'}"));
}

}  // namespace
}  // namespace vexo_multimodal::utils
