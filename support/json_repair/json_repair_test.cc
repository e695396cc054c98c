/*
 * Tests repair_json and repair_json_text against a table of malformed inputs with their expected
 * compact JSON, against non-finite numbers, against the nesting cap, and against randomly mutated
 * input. Expected values are built with parse_json from the expected text, so each case checks
 * both the text form and the value form. has_non_finite lets the random test skip its value
 * comparison where NaN or infinities make it meaningless.
 */
#include "support/json_repair/json_repair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/value/value_json.h"

namespace vexo {
namespace {

// Walks the value through lists and maps for any NaN or infinite float. NaN never equals itself,
// and these numbers come back as null after a text round trip, so such values cannot be compared
// after reparsing.
bool has_non_finite(const Value& v) {
  if (v.is_float()) return !std::isfinite(v.as_float());
  if (v.is_list()) {
    for (const Value& item : v.as_list())
      if (has_non_finite(item)) return true;
  }
  if (v.is_map()) {
    for (const auto& [key, item] : v.as_map())
      if (has_non_finite(item)) return true;
  }
  return false;
}

// One table row: the raw input and the exact text repair_json_text must produce.
struct Case {
  std::string_view input;
  // Compared byte for byte and also fed to parse_json, so it must be strict JSON with no spaces
  // and with ".0" on whole floats, e.g. "-3e2" is written "-300.0".
  std::string_view json;  // the expected repaired text, compact
};

const Case kCases[] = {
    // Valid JSON reads as it stands.
    {R"({"a": [1, 2.5, "x\"y", true, null], "b": {"c": -3e2, "d": []}})",
     R"({"a":[1,2.5,"x\"y",true,null],"b":{"c":-300.0,"d":[]}})"},
    {"[]", "[]"},
    {"  {}  ", "{}"},
    // Fences and prose around the value.
    {"Sure! Here it is:\n```json\n{\"a\": 1}\n```\nHope that helps {really}.", R"({"a":1})"},
    {"```json {\"a\": [1]}``` done", R"({"a":[1]})"},
    {"```JSON\n{\"a\": \"x", R"({"a":"x"})"},
    {"```json\n{\"a\": 1,\n  \"b\": [2,\n```\nThanks!", R"({"a":1,"b":[2]})"},
    {"Result [draft]:\n```\n[1, 2]\n```", "[1,2]"},
    {R"({"code": "```py\nx = 1\n```"})", R"({"code":"```py\nx = 1\n```"})"},
    {"The answer is {\"a\": 1} as requested [ok].", R"({"a":1})"},
    {"Answer:\n```\nHello there\n```", R"("Hello there")"},
    // Commas.
    {"[1, 2, 3,]", "[1,2,3]"},
    {"{\"a\": 1,}", R"({"a":1})"},
    {"[1,,2 , ,]", "[1,2]"},
    {"[{\"a\": 1} {\"b\": 2}]", R"([{"a":1},{"b":2}])"},
    {"[\"a\"\n \"b\"]", R"(["a","b"])"},
    {"{\"a\": 1\n \"b\": 2}", R"({"a":1,"b":2})"},
    {"{\"a\" 1}", R"({"a":1})"},
    // Quotes.
    {"{'name': 'Ann', 'note': 'it's fine'}", R"({"name":"Ann","note":"it's fine"})"},
    {R"({"t": "the sign says "STOP" here"})", R"({"t":"the sign says \"STOP\" here"})"},
    {R"(['say "hi"', "it's", 'a\'b'])", R"(["say \"hi\"","it's","a'b"])"},
    {"{\"a\": \"line1\nline2\"}", R"({"a":"line1\nline2"})"},
    {"[\"a\tb\x01\"]", R"(["a\tb\u0001"])"},
    {R"(["\n\/", "\u00e9\ud83d\ude00", "C:\path", "\ud800x", "\u12"])",
     "[\"\\n/\",\"\xC3\xA9\xF0\x9F\x98\x80\",\"C:\\\\path\",\"\xEF\xBF\xBDx\",\"\\\\u12\"]"},
    // Unquoted keys and values.
    {"{name: \"Ann\", first name: 'B', $id: 3}", R"({"name":"Ann","first name":"B","$id":3})"},
    {"{city: New York , zip: 10001, when: 12:30}", R"({"city":"New York","zip":10001,"when":"12:30"})"},
    {"{url: http://x.org/a, n: 1 // note\n}", R"({"url":"http://x.org/a","n":1})"},
    // Missing and mismatched closers.
    {"{\"a\": [1, {\"b\": \"c", R"({"a":[1,{"b":"c"}]})"},
    {"{\"a\": 1, \"b\"", R"({"a":1,"b":null})"},
    {"{\"a\":", R"({"a":null})"},
    {"{\"a\": , \"b\": 2}", R"({"a":null,"b":2})"},
    {"{\"a\": [1, 2}", R"({"a":[1,2]})"},
    {"[1, }, 2]] trailing", "[1,2]"},
    {"{\"a\": 1, {\"b\": 2}, \"c\": 3}", R"({"a":1,"b":2,"c":3})"},
    {"{\"a\": [1] {\"b\": 2} \"c\": 3}", R"({"a":[1],"b":2,"c":3})"},
    // Comments.
    {"{\n // lead\n \"a\": 1, /* mid */ \"b\": 2 // end\n}", R"({"a":1,"b":2})"},
    {"[1 /* open", "[1]"},
    // Literals and numbers.
    {"[True, False, None, true, false, null, TRUE]", R"([true,false,null,true,false,null,"TRUE"])"},
    {"[+1, 5., .5, 007, -0.0, 2E3, -1e-400, 12345678901234567890, -9223372036854775808]",
     "[1,5.0,0.5,7,-0.0,2000.0,-0.0,12345678901234567168.0,-9223372036854775808]"},
    {"[1e, -, 1.2.3, 0x10]", R"(["1e","-","1.2.3","0x10"])"},
    // Duplicate keys: last value, first position (also past the hashed-index size).
    {"{\"a\": 1, \"b\": 2, \"a\": 3}", R"({"a":3,"b":2})"},
    {"{k0:0,k1:1,k2:2,k3:3,k4:4,k5:5,k6:6,k7:7,k8:8,k9:9,k0:10,k9:11}",
     R"({"k0":10,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":11})"},
    // No structure: the text itself, or the scalar it spells.
    {"Hello", R"("Hello")"},
    {"", R"("")"},
    {" \n\t ", R"("")"},
    {"  The answer is no.\n", R"("The answer is no.")"},
    {"42", "42"},
    {"True", "true"},
    {"'quoted [not a list]'", R"("quoted [not a list]")"},
    {"'a' and 'b'", R"("'a' and 'b'")"},
    // Invalid UTF-8 becomes U+FFFD, one per maximal invalid sequence.
    {"[\"a\xFF" "b\", \"\xE2\x82\", k\xC0\xAF]",
     "[\"a\xEF\xBF\xBD" "b\",\"\xEF\xBF\xBD\",\"k\xEF\xBF\xBD\xEF\xBF\xBD\"]"},
    {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
};

// SCOPED_TRACE tags any failure with the input. repr prints both values when the value form
// differs from the parsed expectation.
TEST(JsonRepair, RepairsMalformedText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(repair_json_text(c.input), c.json);
    const Value value = repair_json(c.input);
    const Value expected = parse_json(c.json);
    EXPECT_TRUE(value == expected) << repr(value) << " != " << repr(expected);
  }
}

// std::isnan is needed because NaN compares unequal to everything, itself included; the text form
// must write all four numbers as null.
TEST(JsonRepair, NonFiniteNumbersAreFloatsAndNullInText) {
  const std::string_view text = "{a: NaN, b: Infinity, c: -Infinity, d: +Infinity}";
  const Value v = repair_json(text);
  ASSERT_TRUE(v.is_map());
  const Map& m = v.as_map();
  ASSERT_TRUE(m.at("a").is_float());
  EXPECT_TRUE(std::isnan(m.at("a").as_float()));
  EXPECT_EQ(m.at("b").as_float(), INFINITY);
  EXPECT_EQ(m.at("c").as_float(), -INFINITY);
  EXPECT_EQ(m.at("d").as_float(), INFINITY);
  EXPECT_EQ(repair_json_text(text), R"({"a":null,"b":null,"c":null,"d":null})");
}

// Three inputs: 100000 unclosed brackets, 600 balanced brackets around a 1, and 50000 unclosed
// objects each keyed "a". Each must read as a chain of exactly kJsonRepairMaxDepth one-child
// containers ending in a string.
TEST(JsonRepair, NestingPastTheCapIsKeptAsText) {
  for (const std::string& text : {std::string(100000, '['),
                                  std::string(600, '[') + "1" + std::string(600, ']'),
                                  [] {
                                    std::string s;
                                    for (int i = 0; i < 50000; ++i) s += "{\"a\":";
                                    return s;
                                  }()}) {
    SCOPED_TRACE(text.substr(0, 20));
    const Value v = repair_json(text);
    const Value* cur = &v;
    std::size_t depth = 0;
    // Follows the single child at each level and counts the containers; any level with more or
    // fewer than one child fails the test.
    while (cur->is_list() || cur->is_map()) {
      ++depth;
      if (cur->is_list()) {
        ASSERT_EQ(cur->as_list().size(), 1u);
        cur = &cur->as_list().front();
      } else {
        ASSERT_EQ(cur->as_map().size(), 1u);
        cur = &cur->as_map().at("a");
      }
    }
    EXPECT_EQ(depth, kJsonRepairMaxDepth);
    ASSERT_TRUE(cur->is_string());
    // The capped container keeps its raw source, which starts with its own opener; in these inputs
    // every opener matches text[0].
    EXPECT_EQ(cur->as_string()[0], text[0]);
    // The text form, with the raw string embedded, must still be strict JSON.
    EXPECT_NO_THROW(parse_json(repair_json_text(text)));
  }
  // The raw text of the capped part runs to its own closer, and reading goes on.
  const std::string balanced = std::string(513, '[') + "1" + std::string(513, ']');
  const Value v = repair_json("[" + balanced + ", 2]");
  ASSERT_TRUE(v.is_list());
  ASSERT_EQ(v.as_list().size(), 2u);
  EXPECT_EQ(v.as_list()[1], Value(2));
}

// Mutated and truncated JSON and random bytes: every input gives a value whose
// text is strict JSON holding the same value, and repairing that text again
// changes nothing.
TEST(JsonRepair, RandomInputsAlwaysGiveStrictJson) {
  // Seeds cover valid JSON, a fenced answer with single quotes and unquoted keys, and prose with
  // comments and an escaped quote.
  const std::vector<std::string> seeds = {
      R"({"captions": ["a cat", "a dog"], "n": 2, "ok": true, "x": null})",
      "```json\n[{'id': 1, name: 'A',}, {\"id\": 2.5e1, \"t\": \"x\\ny \\u00e9\"}]\n```",
      "Here: {a: [1, [2, {b: 'c'}]], /* c */ d: -0.5, e: \"q\\\"\"} // end",
  };
  // Characters that carry meaning for the repairer, so that inserted bytes tend to hit its edge
  // cases.
  const std::string alphabet = "{}[]:,'\"\\/*`\n tfnu0123456789.-+eE";
  // A fixed seed makes every run see the same inputs; the failing text is printed through
  // SCOPED_TRACE.
  std::mt19937 rng(20240611);
  // Returns a value in [0, n); n must be nonzero.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int iteration = 0; iteration < 4000; ++iteration) {
    std::string text;
    // Every fourth iteration uses 0 to 63 random bytes, which often includes invalid UTF-8. The
    // others apply 1 to 6 edits to a seed.
    if (iteration % 4 == 3) {
      text.resize(pick(64));
      for (char& ch : text) ch = static_cast<char>(rng() & 0xFF);
    } else {
      text = seeds[pick(seeds.size())];
      // Stops early if a truncation empties the text, because pick(text.size()) would then divide
      // by zero.
      for (std::size_t edits = 1 + pick(6); edits > 0 && !text.empty(); --edits) {
        const std::size_t at = pick(text.size());
        switch (pick(4)) {
          // The edits are: truncate at `at`, delete one byte, insert an alphabet character, or
          // overwrite with a random byte.
          case 0: text.resize(at); break;
          case 1: text.erase(at, 1); break;
          case 2: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
          default: text[at] = static_cast<char>(rng() & 0xFF); break;
        }
      }
    }
    SCOPED_TRACE(text);
    // Declared outside ASSERT_NO_THROW so the results stay usable after the assertions.
    Value value;
    std::string json;
    ASSERT_NO_THROW(value = repair_json(text));
    ASSERT_NO_THROW(json = repair_json_text(text));
    Value reparsed;
    ASSERT_NO_THROW(reparsed = parse_json(json)) << json;
    if (!has_non_finite(value)) {
      EXPECT_TRUE(reparsed == value) << json;
    }
    // Repairing strict output again must return it unchanged, i.e. the output is a fixed point.
    EXPECT_EQ(repair_json_text(json), json);
  }
}

}  // namespace
}  // namespace vexo
