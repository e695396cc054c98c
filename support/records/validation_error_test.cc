/*
 * Tests ValidationError built from hand-made issues. It checks the rendered message, the keys
 * errors() emits under each option set, and that a hidden input is dropped from the stored issue,
 * the text and the maps.
 */
#include "support/records/validation_error.h"

#include <gtest/gtest.h>

namespace vexo::records {
namespace {

// The first issue fills every optional part. The second has an empty loc, no ctx and no url, so
// only the input flag can change its keys.
ValidationError two_issue_error() {
  return ValidationError(
      "FrameConfig",
      {{.type = "value_error",
        .loc = {"windows", 1, "start"},
        .msg = "Value error, start must be positive",
        .input = -3,
        .ctx = {{"error", "start must be positive"}},
        .url = "https://errors.example/value_error"},
       {.type = "missing", .loc = {}, .msg = "Field required", .input = vexo::Map{}}});
}

TEST(ValidationErrorTest, IsAValueErrorWithTitleAndIssues) {
  const ValidationError error = two_issue_error();
  EXPECT_EQ(error.type_name(), "ValidationError");
  EXPECT_EQ(error.title(), "FrameConfig");
  EXPECT_EQ(error.error_count(), 2u);
  EXPECT_NE(dynamic_cast<const vexo::ValueError*>(&error), nullptr);
  // The second issue's empty loc adds no location line. Its empty Map input renders as {} with
  // type dict.
  EXPECT_STREQ(error.what(),
               "2 validation errors for FrameConfig\n"
               "windows.1.start\n"
               "  Value error, start must be positive [type=value_error, input_value=-3, "
               "input_type=int]\n"
               "  Field required [type=missing, input_value={}, input_type=dict]");
}

TEST(ValidationErrorTest, ErrorsHonoursEachFlag) {
  const ValidationError error = two_issue_error();
  struct Case {
    ErrorsOptions options;
    std::vector<std::string> first_keys;
    std::vector<std::string> second_keys;
  };
  const Case cases[] = {
      {{}, {"type", "loc", "msg", "input", "ctx", "url"}, {"type", "loc", "msg", "input"}},
      {{.include_url = false}, {"type", "loc", "msg", "input", "ctx"}, {"type", "loc", "msg", "input"}},
      {{.include_url = false, .include_context = false, .include_input = false},
       {"type", "loc", "msg"},
       {"type", "loc", "msg"}},
  };
  for (const Case& c : cases) {
    const vexo::List issues = error.errors(c.options);
    ASSERT_EQ(issues.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      std::vector<std::string> keys;
      // Keys are collected in iteration order, so the expected order (type, loc, msg, then input,
      // ctx, url) is checked too.
      for (const auto& [key, value] : issues[i].as_map()) keys.push_back(key);
      EXPECT_EQ(keys, i == 0 ? c.first_keys : c.second_keys);
    }
  }
  const vexo::Map first = error.errors()[0].as_map();
  EXPECT_EQ(first.at("loc"), vexo::Value(vexo::List{"windows", 1, "start"}));
  EXPECT_EQ(first.at("ctx").as_map().at("error"), vexo::Value("start must be positive"));
}

TEST(ValidationErrorTest, AHiddenInputIsNeitherKeptNorWritten) {
  const ValidationError error("Login", {{.type = "string_type",
                                         .loc = {"token"},
                                         .msg = "Input should be a valid string",
                                         .input = vexo::List{"tok-secret-xyz"},
                                         .input_hidden = true}});
  EXPECT_STREQ(error.what(),
               "1 validation error for Login\ntoken\n"
               "  Input should be a valid string [type=string_type]");
  // The input given as a List is null after construction because the issue is marked hidden.
  EXPECT_TRUE(error.issues()[0].input.is_null());
  // With default options the map holds only type, loc and msg: no input because it is hidden, and
  // no ctx or url because both are empty.
  EXPECT_EQ(error.errors()[0], vexo::Value(vexo::Map{{"type", "string_type"},
                                                     {"loc", vexo::List{"token"}},
                                                     {"msg", "Input should be a valid string"}}));
}

}  // namespace
}  // namespace vexo::records
