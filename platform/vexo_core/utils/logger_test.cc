/*
 * Unit tests for the logging module: level names, message formatting, exception chains, the logger
 * registry and hierarchy, propagation to ancestor handlers, and exception attachment. Loggers come
 * from the process-wide registry, so each test uses its own top-level name ("hier", "prop", "exc")
 * to keep hierarchies from leaking between tests. Capture handlers from testing/log_capture.h
 * record what reaches a logger, and the expected lines use the default "LEVEL:name:message"
 * format.
 */
#include "platform/vexo_core/utils/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"

namespace vexo_core {
namespace {

using ::testing::ElementsAre;
using vexo::List;
using vexo::Map;
using vexo::Value;
using vexo_testing::CaptureHandler;

// Each named level must round-trip both ways. The checks after the loop cover the "WARN" alias,
// the "Level N" fallback for a number with no name, case sensitivity ("debug" is rejected), and
// setLevel with an unknown name throwing ValueError.
TEST(LoggerLevels, NamesAndValues) {
  struct Case {
    std::string_view name;
    int level;
  };
  for (const Case& c : {Case{"NOTSET", 0}, {"DEBUG", 10}, {"INFO", 20}, {"WARNING", 30},
                        {"ERROR", 40}, {"CRITICAL", 50}}) {
    EXPECT_EQ(level_from_name(c.name), c.level);
    EXPECT_EQ(level_name(c.level), c.name);
  }
  EXPECT_EQ(level_from_name("WARN"), WARNING);
  EXPECT_EQ(level_name(25), "Level 25");
  EXPECT_THROW(level_from_name("debug"), ValueError);
  Logger logger("levels");
  EXPECT_THROW(logger.setLevel("LOUD"), ValueError);
}

// The cases trace each branch of getMessage. With no args, "%s" is left untouched. "%r" quotes its
// argument. A single non-empty mapping feeds "%(k)s". An empty mapping is not treated as named
// arguments, so plain "%s" shows "{}". A non-string msg is shown as its text. Too few arguments
// fall back to the message plus the argument list.
TEST(LogRecordMessage, FormatsLikeTheLoggingModule) {
  struct Case {
    Value msg;
    List args;
    std::string expected;
  };
  const Case cases[] = {
      {"plain %s", {}, "plain %s"},
      {"%s=%r", {"a", "b"}, "a='b'"},
      {"%(k)s!", {Map{{"k", 1}}}, "1!"},
      {"%s", {Map{}}, "{}"},
      {Map{{"a", 1}}, {}, "{'a': 1}"},
      {"%s %s", {"only"}, "%s %s (arguments: ['only'])"},
  };
  for (const auto& c : cases) {
    LogRecord record;
    record.msg = c.msg;
    record.args = c.args;
    // The message's repr is streamed so that a failing case can be told apart in the output.
    EXPECT_EQ(record.getMessage(), c.expected) << vexo::repr(c.msg);
  }
}

// A null pointer renders as empty text. An exception with no message renders as its bare type
// name.
TEST(RenderExceptionText, ShowsTheCauseChainOldestFirst) {
  EXPECT_EQ(render_exception_text(nullptr), "");
  EXPECT_EQ(render_exception_text(std::make_exception_ptr(ValueError())), "ValueError");
  std::exception_ptr error;
  try {
    try {
      throw std::out_of_range("index 3");
    } catch (...) {
      // raise_from records the out_of_range as the cause, so it is printed first, followed by the
      // "direct cause" separator.
      raise_from(RuntimeError("lookup failed"), std::current_exception());
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(render_exception_text(error),
            "out_of_range: index 3\n\nThe above exception was the direct cause of the "
            "following exception:\n\nRuntimeError: lookup failed");
  // A foreign exception nested by std::throw_with_nested is part of the chain.
  try {
    try {
      std::rethrow_exception(error);
    } catch (...) {
      // Nesting the chained error under a standard exception adds the "During handling" separator
      // after the existing chain. The earlier links keep their order.
      std::throw_with_nested(std::runtime_error("retry failed"));
    }
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_EQ(render_exception_text(error),
            "out_of_range: index 3\n\nThe above exception was the direct cause of the "
            "following exception:\n\nRuntimeError: lookup failed\n\nDuring handling of the "
            "above exception, another exception occurred:\n\nruntime_error: retry failed");
}

// The root is shared by the no-name and "" requests, keeps the name "root", and starts at WARNING
// with the stderr handler.
TEST(LoggerManagerTest, RegistryAndHierarchy) {
  LoggerManager manager;
  auto root = manager.get_logger();
  EXPECT_EQ(root, manager.get_logger(""));
  EXPECT_EQ(root->name(), "root");
  EXPECT_EQ(root->level(), WARNING);
  EXPECT_TRUE(root->hasHandlers());

  // Children made before their ancestors are moved under them later.
  auto leaf = manager.get_logger("hier.a.b.c");
  // With no registered ancestor, the leaf hangs directly under the root.
  EXPECT_EQ(leaf->parent(), root.get());
  auto top = manager.get_logger("hier.a");
  // Registering "hier.a" re-parents the existing leaf under it.
  EXPECT_EQ(leaf->parent(), top.get());
  auto middle = LoggerManager().get_logger("hier.a.b");
  EXPECT_EQ(leaf->parent(), middle.get());
  EXPECT_EQ(middle->parent(), top.get());
  EXPECT_EQ(manager.get_logger("hier.a.b"), middle);
  // "hier.ab" shares the "hier.a" prefix but is not a descendant, because the character after the
  // prefix must be a dot.
  EXPECT_EQ(manager.get_logger("hier.ab")->parent(), root.get());

  // The effective level is the first non-NOTSET level walking up the chain. The leaf sees WARNING
  // from the root, then ERROR once top is set, then DEBUG from middle. Top itself stays at ERROR,
  // so WARNING is rejected there.
  EXPECT_EQ(leaf->getEffectiveLevel(), WARNING);
  top->setLevel(ERROR);
  EXPECT_EQ(leaf->getEffectiveLevel(), ERROR);
  middle->setLevel("DEBUG");
  EXPECT_TRUE(leaf->isEnabledFor(DEBUG));
  EXPECT_FALSE(top->isEnabledFor(WARNING));
}

TEST(LoggerTest, RecordsPropagateToAncestorHandlers) {
  LoggerManager manager;
  auto parent = manager.get_logger("prop");
  auto child = manager.get_logger("prop.child");
  vexo_testing::ScopedLogCapture at_parent(parent, DEBUG);
  auto errors_only = std::make_shared<CaptureHandler>(ERROR);
  child->addHandler(errors_only);
  // The second add of the same handler must not produce duplicate lines below.
  child->addHandler(errors_only);  // added once

  // The ERROR-level handler on the child drops the debug record, while the capture at the parent
  // still receives it through propagation.
  child->debug("d %d", 1);
  child->error("e", LogCallOptions{.extra = Map{{"k", "v"}}, .stacklevel = 3});
  // Two arguments for one "%s" make formatting fail, so the record keeps the fallback text instead
  // of being lost.
  child->critical("not %s", "shown", "twice");
  EXPECT_THAT(at_parent.handler().messages(),
              ElementsAre("d 1", "e", "not %s (arguments: ['shown', 'twice'])"));
  EXPECT_THAT(errors_only->lines(),
              ElementsAre("ERROR:prop.child:e", "CRITICAL:prop.child:not %s (arguments: ['shown', 'twice'])"));
  // Keyword options ride on the record itself: extra is stored as given, and stacklevel 3 replaces
  // the default of 1.
  const auto record = errors_only->records().front();
  EXPECT_EQ(record.extra, (Map{{"k", "v"}}));
  EXPECT_EQ(record.stacklevel, 3);

  // With propagation off, the warning neither reaches the parent (still 3 records) nor passes the
  // child's ERROR handler.
  child->propagate = false;
  child->warning("kept below");
  EXPECT_EQ(at_parent.handler().records().size(), 3u);
  EXPECT_TRUE(child->hasHandlers());
  // hasHandlers only looks past the child when propagate is set. After removal it is false, and it
  // turns true again once the ancestors' handlers are reachable.
  child->removeHandler(errors_only);
  EXPECT_FALSE(child->hasHandlers());
  child->propagate = true;
  EXPECT_TRUE(child->hasHandlers());
}

TEST(LoggerTest, ExceptionAttachesTheHandledErrorAndDisabledLevelsReturnEarly) {
  auto logger = LoggerManager().get_logger("exc");
  // The capture at INFO makes the debug call return early, so only two lines are expected.
  vexo_testing::ScopedLogCapture capture(logger, INFO);
  logger->debug("hidden");
  try {
    throw ValueError("bad input");
  } catch (...) {
    // exception() attaches the exception being handled, so the rendered "ValueError: bad input"
    // follows the message on its own line.
    logger->exception("failed %s", "step");
  }
  // A pre-rendered exc_text is shown as given, with no exc_info to render.
  logger->info("with text", LogCallOptions{.exc_text = "RuntimeError: pre-rendered"});
  EXPECT_THAT(capture.handler().lines(),
              ElementsAre("ERROR:exc:failed step\nValueError: bad input",
                          "INFO:exc:with text\nRuntimeError: pre-rendered"));
}

}  // namespace
}  // namespace vexo_core
