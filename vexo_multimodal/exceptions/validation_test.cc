/*
 * Checks that describe_pydantic_validation_error turns a ValidationError into a (parameter,
 * reason) pair taken from the first issue only. The wording depends on the issue's type, and the
 * given name "config" stands in when the location is empty. The table cases cover unknown options,
 * validator errors and other kinds. The second test covers failure when there are no issues, or
 * when a value_error has no context.
 */
#include "vexo_multimodal/exceptions/validation.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::exceptions {
namespace {

using vexo::records::ValidationError;
using vexo::records::ValidationIssue;

// Builds an issue shaped like a validator failure: msg carries a prefix while ctx["error"] holds
// the bare text. The cases expect the bare text, which shows the reason is read from the context
// and not from msg.
ValidationIssue value_error(vexo::List loc, std::string text) {
  return {.type = "value_error",
          .loc = std::move(loc),
          .msg = "Value error, " + text,
          .input = 0,
          .ctx = {{"error", text}}};
}

TEST(DescribeValidationErrorTest, DescribesTheFirstIssue) {
  const ValidationIssue wrong_type{.type = "int_parsing", .loc = {"windows", 1, 0},
                                   .msg = "Input should be a valid integer"};
  struct Case {
    const char* name;
    std::vector<ValidationIssue> issues;
    std::string parameter, reason;
  };
  // Location parts join with dots, numbers included, so {"windows", 1, 0} gives "windows.1.0"; an
  // empty location reports the fallback "config". Only the exact type strings "extra_forbidden"
  // and "value_error" get their own wording.
  const Case cases[] = {
      {"unknown option", {{.type = "extra_forbidden", .loc = {"fps"}, .msg = "Extra inputs"}},
       "config", "fps is not a supported option"},
      {"nested unknown option",
       {{.type = "extra_forbidden", .loc = {"options", "fps"}, .msg = "Extra inputs"}}, "config",
       "options.fps is not a supported option"},
      {"validator", {value_error({"default_target_fps"}, "default_target_fps must be greater than 0")},
       "default_target_fps", "default_target_fps must be greater than 0"},
      {"whole-record validator", {value_error({}, "start must precede end")}, "config",
       "start must precede end"},
      {"other kind", {wrong_type}, "windows.1.0", "Input should be a valid integer"},
      {"whole-record other kind", {{.type = "model_type", .loc = {}, .msg = "Input should be a map"}},
       "config", "Input should be a map"},
      {"kind compared exactly", {{.type = "Value_Error", .loc = {"x"}, .msg = "as given"}}, "x",
       "as given"},
      {"only the first of three",
       {wrong_type, value_error({"a"}, "a bad"), {.type = "extra_forbidden", .loc = {"b"}}},
       "windows.1.0", "Input should be a valid integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [parameter, reason] =
        describe_pydantic_validation_error(ValidationError("Config", c.issues), "config");
    EXPECT_EQ(parameter, c.parameter);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(DescribeValidationErrorTest, FailsWithoutAnIssueOrAContext) {
  EXPECT_THROW(describe_pydantic_validation_error(ValidationError("Config", {}), "config"),
               vexo_core::IndexError);
  const ValidationError no_context("Config", {{.type = "value_error", .loc = {"a"}, .msg = "m"}});
  EXPECT_THROW(describe_pydantic_validation_error(no_context, "config"), vexo_core::KeyError);
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
