/*
 * Tests the core error family. It checks which catch clauses take each standard kind and family
 * error, and the names and messages given for native, foreign, null and non-std exceptions. It
 * also checks cancellation detection and that raise_from keeps the cause. A helper rethrows each
 * case once per probed type and records which catches matched.
 */
#include "platform/vexo_core/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/openai/errors.h"
#include "support/youtube/youtube.h"

namespace vexo_core {
namespace {

// A family error that is also a standard kind, the way library errors are built.
class ConfigError : public BaseError, public ValueError {
 public:
  // Only the BaseError base receives the message.
  explicit ConfigError(std::string message) : BaseError(std::move(message)) {}
  std::string type_name() const override { return "ConfigError"; }
};

// A type nested in a class template, so its demangled name carries template arguments before the
// last qualifier.
template <class T>
struct Outer {
  struct Inner : std::runtime_error {
    Inner() : std::runtime_error("inner") {}
  };
};

struct Caught {
  bool std_exception = false, base = false, value = false, lookup = false, os = false,
       runtime = false;
};

// Runs `raise` once per probed type, each time catching only that type and swallowing the rest.
// The flags therefore show every catch clause the exception would reach, not just the first.
Caught catches(const std::function<void()>& raise) {
  Caught c;
  // The std::type_identity tag carries the type to catch into the generic lambda, which cannot be
  // given an explicit template argument at the call.
  auto probe = [&](auto tag, bool& flag) {
    using E = typename decltype(tag)::type;
    try {
      raise();
    } catch (const E&) {
      flag = true;
    } catch (...) {
    }
  };
  probe(std::type_identity<std::exception>{}, c.std_exception);
  probe(std::type_identity<BaseError>{}, c.base);
  probe(std::type_identity<ValueError>{}, c.value);
  probe(std::type_identity<LookupError>{}, c.lookup);
  probe(std::type_identity<OSError>{}, c.os);
  probe(std::type_identity<RuntimeError>{}, c.runtime);
  return c;
}

TEST(ExceptionsTest, KindsAreCaughtByTheirWiderKinds) {
  struct Case {
    std::function<void()> raise;
    std::string type_name;
    Caught expected;
  };
  // The expected flags follow Caught's field order: std::exception, BaseError, ValueError,
  // LookupError, OSError, RuntimeError. KeyError and IndexError reach LookupError, the file,
  // permission and timeout errors reach OSError, and only ConfigError reaches both BaseError and
  // ValueError.
  const Case cases[] = {
      {[] { throw ValueError("v"); }, "ValueError", {true, false, true, false, false, false}},
      {[] { throw KeyError("'k'"); }, "KeyError", {true, false, false, true, false, false}},
      {[] { throw IndexError("i"); }, "IndexError", {true, false, false, true, false, false}},
      {[] { throw FileNotFoundError("f"); }, "FileNotFoundError", {true, false, false, false, true, false}},
      {[] { throw PermissionError("p"); }, "PermissionError", {true, false, false, false, true, false}},
      {[] { throw TimeoutError("t"); }, "TimeoutError", {true, false, false, false, true, false}},
      {[] { throw NotImplementedError("n"); }, "NotImplementedError", {true, false, false, false, false, true}},
      {[] { throw BaseError("b"); }, "BaseError", {true, true, false, false, false, false}},
      {[] { throw ConfigError("c"); }, "ConfigError", {true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_name);
    const Caught got = catches(c.raise);
    EXPECT_EQ(got.std_exception, c.expected.std_exception);
    EXPECT_EQ(got.base, c.expected.base);
    EXPECT_EQ(got.value, c.expected.value);
    EXPECT_EQ(got.lookup, c.expected.lookup);
    EXPECT_EQ(got.os, c.expected.os);
    EXPECT_EQ(got.runtime, c.expected.runtime);
    // Raised once more so that the name is read from the live exception rather than from a
    // pointer.
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(exception_type_name(e), c.type_name);
    }
  }
}

// Errors of the service clients are std exceptions but must not be caught as BaseError.
TEST(ExceptionsTest, FailuresOfTheServiceClientsAreOutsideTheFamily) {
  const std::function<void()> raises[] = {
      [] { throw vexo::openai::APITimeoutError(); },
      [] { throw vexo::youtube::VideoUnavailable("id", "https://video.example/watch?v=id", "gone"); },
  };
  for (const auto& raise : raises) {
    const Caught got = catches(raise);
    EXPECT_TRUE(got.std_exception);
    EXPECT_FALSE(got.base);
  }
}

// ConfigError's text comes through its BaseError base; what() and message() must agree.
TEST(ExceptionsTest, SecondKindBaseKeepsTheFamilyMessage) {
  const ConfigError error("bad option");
  EXPECT_STREQ(error.what(), "bad option");
  EXPECT_EQ(error.message(), "bad option");
}

TEST(ExceptionsTest, TypeNamesOfForeignAndMissingExceptions) {
  EXPECT_EQ(exception_type_name(std::out_of_range("x")), "out_of_range");
  EXPECT_EQ(exception_type_name(Outer<std::vector<int>>::Inner()), "Inner");
  try {
    std::throw_with_nested(std::invalid_argument("wrapped"));
  } catch (const std::exception& e) {
    EXPECT_EQ(exception_type_name(e), "invalid_argument");
  }
  // An int payload is no std::exception, so the pointer forms fall back to "UnknownError", an
  // empty message and a null std_exception; a null pointer is named "NoneType".
  EXPECT_EQ(exception_type_name(std::make_exception_ptr(42)), "UnknownError");
  EXPECT_EQ(exception_type_name(std::exception_ptr()), "NoneType");
  EXPECT_EQ(exception_message(std::make_exception_ptr(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(exception_message(std::make_exception_ptr(42)), "");
  EXPECT_EQ(std_exception(std::make_exception_ptr(42)), nullptr);
}

TEST(ExceptionsTest, CancellationIsRecognisedOnlyForEcanceled) {
  EXPECT_TRUE(is_cancellation(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::operation_canceled)))));
  // The same condition, given as the raw errno value in the system category.
  EXPECT_TRUE(is_cancellation(std::make_exception_ptr(
      std::system_error(ECANCELED, std::system_category()))));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(
      std::system_error(std::make_error_code(std::errc::timed_out)))));
  EXPECT_FALSE(is_cancellation(std::make_exception_ptr(ValueError("x"))));
  EXPECT_FALSE(is_cancellation(std::exception_ptr()));
}

TEST(ExceptionsTest, RaiseFromAttachesTheCause) {
  const auto cause = std::make_exception_ptr(std::runtime_error("low"));
  bool caught = false;
  try {
    // raise_from throws the given error, so the catch receives a BaseError that holds both the
    // cause pointer and its own message.
    raise_from(BaseError("high"), cause);
  } catch (const BaseError& e) {
    caught = true;
    EXPECT_EQ(e.cause(), cause);
    EXPECT_EQ(e.message(), "high");
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace vexo_core
