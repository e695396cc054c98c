/*
 * Checks python_json_dumps against expected texts held in a table, in the form Python's json.dumps
 * produces them. The table covers nested containers, float reprs, integer limits, escaping,
 * top-level scalars, empty containers and indents 4 and 0. Further tests check that the default
 * indent is 2, that a negative indent behaves as 0, and that bytes and object handles raise
 * TypeError naming their type.
 */
#include "support/value/python_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "support/errors/errors.h"

namespace vexo {
namespace {

// Expected texts were written by CPython 3.11:
// json.dumps(obj, indent=indent, ensure_ascii=False).
struct Case {
  // Label streamed with a failed expectation, so the failing row can be identified.
  const char* name;
  Value value;
  int indent;
  // The exact expected text, with no trailing line break.
  const char* python;
};

TEST(PythonJsonTest, WritesWhatPythonWrites) {
  using namespace std::string_literals;  // the text case holds a NUL
  // Used for both the positive and the negative infinity rows.
  const double inf = std::numeric_limits<double>::infinity();
  // Rows include edge floats such as -0.0 and the subnormal 5e-324, both int64 limits, and a text
  // with an embedded NUL, which the s literal keeps in the string.
  const Case cases[] = {
      {"nested",
       Map{{"name", "clip"},
           {"count", 3},
           {"ratio", 0.1},
           {"ok", true},
           {"off", false},
           {"none", nullptr},
           {"tags", List{"a", "b"}},
           {"empty_list", List{}},
           {"empty_map", Map{}},
           {"nested", Map{{"x", List{1, List{2, Map{}}, Map{{"y", List{}}}}}}}},
       2,
       "{\n  \"name\": \"clip\",\n  \"count\": 3,\n  \"ratio\": 0.1,\n  \"ok\": true,\n  \"off\": "
       "false,\n  \"none\": null,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n  \"empty_list\": "
       "[],\n  \"empty_map\": {},\n  \"nested\": {\n    \"x\": [\n      1,\n      [\n        2,\n   "
       "     {}\n      ],\n      {\n        \"y\": []\n      }\n    ]\n  }\n}"},
      {"floats",
       List{2.0, -0.0, 1e16, 1e-07, 0.0001, 123456789012345680.0, 1.5e300, std::nan(""), inf, -inf,
            5e-324, 1.0 / 3},
       2,
       "[\n  2.0,\n  -0.0,\n  1e+16,\n  1e-07,\n  0.0001,\n  1.2345678901234568e+17,\n  1.5e+300,\n "
       " NaN,\n  Infinity,\n  -Infinity,\n  5e-324,\n  0.3333333333333333\n]"},
      {"ints", List{0, -1, INT64_MAX, INT64_MIN}, 2,
       "[\n  0,\n  -1,\n  9223372036854775807,\n  -9223372036854775808\n]"},
      {"text",
       Value("q\" bs\\ nl\n cr\r tab\t b\b f\f nul\0 us\x1f esc\x1b del\x7f ls\u2028 "
                         "ps\u2029 \u00e9 \u6f22 \U0001F600 /"s),
       2,
       "\"q\\\" bs\\\\ nl\\n cr\\r tab\\t b\\b f\\f nul\\u0000 us\\u001f esc\\u001b del\177 "
       "ls\342\200\250 ps\342\200\251 \303\251 \346\274\242 \360\237\230\200 /\""},
      {"escaped key", Map{{"a\"b\n\x01", 1}}, 2, "{\n  \"a\\\"b\\n\\u0001\": 1\n}"},
      {"top-level text", "text", 2, "\"text\""},
      {"top-level null", nullptr, 2, "null"},
      {"top-level float", 3.0, 2, "3.0"},
      {"empty list", List{}, 2, "[]"},
      {"empty map", Map{}, 2, "{}"},
      {"indent 4", Map{{"a", List{1, Map{{"b", nullptr}}}}}, 4,
       "{\n    \"a\": [\n        1,\n        {\n            \"b\": null\n        }\n    ]\n}"},
      {"indent 0", Map{{"a", List{1, Map{{"b", nullptr}}}}}, 0,
       "{\n\"a\": [\n1,\n{\n\"b\": null\n}\n]\n}"},
  };
  // Every row is checked even after a failure, because EXPECT_EQ does not stop the loop.
  for (const Case& c : cases) {
    EXPECT_EQ(python_json_dumps(c.value, c.indent), c.python) << c.name;
  }
}

TEST(PythonJsonTest, DefaultIndentIsTwoAndNegativeIndentIsZero) {
  const Value v = Map{{"a", List{1}}};
  // Calls without an indent argument, so this checks the default of 2.
  EXPECT_EQ(python_json_dumps(v), "{\n  \"a\": [\n    1\n  ]\n}");
  // A negative indent must produce the same text as indent 0, not an error.
  EXPECT_EQ(python_json_dumps(v, -3), python_json_dumps(v, 0));
}

// An empty payload type; the tests give it the display name "Attachment", which the error message
// must use.
struct Widget {};

// The bytes value sits inside a list inside a map, so this also checks that the error propagates
// out of nested writes.
TEST(PythonJsonTest, NonJsonValuesRaiseTypeErrorNamingTheirType) {
  const struct {
    Value value;
    const char* message;
  } cases[] = {
      {Map{{"data", List{1, Bytes("raw")}}}, "Object of type bytes is not JSON serializable"},
      {List{Value::object(std::make_shared<Widget>(), "Attachment")},
       "Object of type Attachment is not JSON serializable"},
  };
  for (const auto& c : cases) {
    try {
      python_json_dumps(c.value);
      // Reached only if the call returned normally, which counts as a failure.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace vexo
