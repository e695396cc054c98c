/*
 * Exercises the Python-like behaviour of Value and the JSON and YAML conversions declared in
 * value_json.h. Equality joins int and float but keeps bool apart, copies are deep, and maps keep
 * insertion order under dict rules. Each test builds values directly or from text and checks them
 * by Value equality, repr output or kind, so a changed rule shows up as a failed literal case.
 */
#include "support/value/value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <span>
#include <system_error>

#include "support/strenum/strenum.h"
#include "support/value/value_json.h"

namespace vexo {
namespace {

// A one-member string enum; the test below shows that assigning the member to a Value stores its
// second constructor text, "red".
class Color final : public StrEnum<Color> {
 public:
  static const Color RED;
  static std::span<const Color> members() { return {&RED, 1}; }

 private:
  using StrEnum::StrEnum;
  friend StrEnum;
};
inline constexpr Color Color::RED{"RED", "red"};

// An empty type whose shared pointers make object-handle Values; an unnamed handle reports the
// demangled C++ name as its type.
struct Widget {};

TEST(ValueTest, EqualityIsPythonLike) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(1.5));
  EXPECT_NE(Value(true), Value(1));  // kinds are exact
  EXPECT_NE(Value("1"), Value(1));
  // 9007199254740993 is 2^53+1, which no double holds; a comparison through double would round it
  // to 9007199254740992 and call the two equal.
  EXPECT_NE(Value(9007199254740993LL), Value(9007199254740992.0));  // exact, not via double
  // NaN is unequal to itself, so float equality follows IEEE comparison.
  EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
  EXPECT_EQ(Value(nullptr), Value());
  EXPECT_EQ(Value(List{1, "a"}), Value(List{1.0, "a"}));
  EXPECT_NE(Value(List{1, 2}), Value(List{2, 1}));
  EXPECT_EQ(Value(Map{{"a", 1}, {"b", 2}}), Value(Map{{"b", 2}, {"a", 1}}));  // dicts ignore order
  EXPECT_NE(Value(Map{{"a", 1}}), Value(Map{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(Value(Bytes("x")), Value(Bytes("x")));
  EXPECT_NE(Value(Bytes("x")), Value("x"));
  auto w = std::make_shared<Widget>();
  // Object handles compare by the pointed-to object: the same shared_ptr twice is equal, and two
  // distinct Widgets are not.
  EXPECT_EQ(Value::object(w), Value::object(w));
  EXPECT_NE(Value::object(w), Value::object(std::make_shared<Widget>()));
}

TEST(ValueTest, CopiesAreDeep) {
  Value a = List{1, Map{{"k", "v"}}};
  Value b = a;
  // The original's nested map must still read "v" after the copy is changed, which holds only if
  // copying duplicates nested storage.
  b.as_list()[1].as_map().set("k", "changed");
  EXPECT_EQ(a.as_list()[1].as_map().at("k"), Value("v"));
  // Assigning a value from inside itself keeps the element alive.
  a = a.as_list()[1];
  EXPECT_EQ(a, Value(Map{{"k", "v"}}));
  Value nested = List{List{1, 2}};
  // The result must be the inner list, so assignment must read its source before it releases the
  // outer list that holds it.
  nested = std::move(nested.as_list()[0]);
  EXPECT_EQ(nested, Value(List{1, 2}));
  // A moved-from value is null, never a list or map without storage.
  Value moved = List{1};
  const Value taken = std::move(moved);
  EXPECT_TRUE(moved.is_null());
  EXPECT_EQ(repr(moved), "None");
  EXPECT_EQ(taken, Value(List{1}));
}

TEST(ValueTest, IntegersBeyondSigned64BitsAreRefused) {
  // INT64_MAX is the largest unsigned value accepted; one more throws std::out_of_range instead of
  // wrapping to a negative int.
  EXPECT_EQ(Value(std::uint64_t{INT64_MAX}).as_int(), INT64_MAX);
  EXPECT_THROW(Value(std::uint64_t{INT64_MAX} + 1), std::out_of_range);
  EXPECT_EQ(Value(std::uint32_t{4294967295u}).as_int(), 4294967295);
}

TEST(ValueTest, MapKeepsOrderAndDictSemantics) {
  Map m{{"b", 1}, {"a", 2}, {"b", 3}};  // a repeated key keeps its place, last value wins
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->first, "b");
  EXPECT_EQ(m.at("b"), Value(3));
  // operator[] on a missing key inserts it with a null value after the existing keys.
  m["c"];
  EXPECT_TRUE(m.at("c").is_null());
  // set on an existing key replaces the value in its old second place.
  m.set("a", "x");
  EXPECT_EQ(std::next(m.begin())->second, Value("x"));
  EXPECT_TRUE(m.erase("a"));
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(m.get("a", 7), Value(7));
  // update overwrites b in place and appends d, giving the order b, c, d in the repr; get above
  // inserted no 'a'.
  m.update(Map{{"b", 9}, {"d", 4}});
  EXPECT_EQ(repr(Value(m)), "{'b': 9, 'c': None, 'd': 4}");
  try {
    m.at("zz");
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    // The message is the repr of the missing key, with its quotes.
    EXPECT_STREQ(e.what(), "'zz'");
  }
}

// A string holding a single quote is shown in double quotes, floats keep their ".0", and bytes
// print as b'...' with escapes.
TEST(ValueTest, ReprStrAndTypeNames) {
  const struct {
    Value v;
    const char* repr;
    const char* type;
  } cases[] = {
      {nullptr, "None", "NoneType"},
      {true, "True", "bool"},
      {-3, "-3", "int"},
      {2.0, "2.0", "float"},
      {"it's", "\"it's\"", "str"},
      {Bytes("a\n"), "b'a\\n'", "bytes"},
      {List{1, 2.0, nullptr, "x"}, "[1, 2.0, None, 'x']", "list"},
      {Map{{"a", 1}, {"b", List{1.0, true}}}, "{'a': 1, 'b': [1.0, True]}", "dict"},
      {List{}, "[]", "list"},
      {Map{}, "{}", "dict"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repr(c.v), c.repr);
    EXPECT_EQ(c.v.type_name(), c.type);
  }
  // str of a string is its bare text, but str of a list uses repr for its elements, so 'a' keeps
  // its quotes.
  EXPECT_EQ(str(Value("it's")), "it's");
  EXPECT_EQ(str(Value(List{"a"})), "['a']");

  const Value named = Value::object(std::make_shared<Widget>(), "Attachment");
  EXPECT_EQ(named.type_name(), "Attachment");
  // rfind with position 0 tests only that the repr starts with the name and address prefix.
  EXPECT_EQ(repr(named).rfind("<Attachment object at 0x", 0), 0u);
  EXPECT_EQ(Value::object(std::make_shared<Widget>()).type_name(), "vexo::(anonymous namespace)::Widget");
}

TEST(ValueTest, StrEnumMemberBecomesItsValueText) {
  Value v = Color::RED;
  EXPECT_TRUE(v.is_string());
  EXPECT_EQ(v.as_string(), "red");
  Map m{{"color", Color::RED}};
  EXPECT_EQ(m.at("color"), Value("red"));
}

TEST(ValueJsonTest, RoundTripKeepsKindsAndOrder) {
  const Value v = Map{{"z", 1}, {"a", List{1.5, true, nullptr, "é"}}, {"m", Map{{"k", 2.0}}}};
  const std::string text = dump_json(v);
  // The dump is compact and keeps the order z, a, m; 2.0 keeps its decimal point so it parses back
  // as a float, and é stays raw UTF-8.
  EXPECT_EQ(text, R"({"z":1,"a":[1.5,true,null,"é"],"m":{"k":2.0}})");
  const Value back = parse_json(text);
  EXPECT_EQ(back, v);
  EXPECT_TRUE(back.as_map().at("m").as_map().at("k").is_float());  // 2.0 stays a float
  EXPECT_TRUE(parse_json("18446744073709551615").is_float());      // beyond int64
  // A repeated JSON key keeps its last value, as Map construction does.
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})"), Value(Map{{"a", 2}}));
  EXPECT_THROW(parse_json("{"), std::invalid_argument);
  EXPECT_THROW(to_json(Value(Bytes("x"))), std::invalid_argument);
  EXPECT_THROW(to_json(Value::object(std::make_shared<Widget>())), std::invalid_argument);
}

TEST(ValueYamlTest, PlainScalarsResolveAsYaml11) {
  const struct {
    const char* text;
    Value expected;
  } cases[] = {
      {"~", nullptr},          {"null", nullptr},       {"", nullptr},
      {"yes", true},           {"Off", false},          {"TRUE", true},
      {"y", "y"},              {"'yes'", "yes"},        {"\"12\"", "12"},
      {"12", 12},              {"-0x1F", -31},          {"017", 15},
      {"0b101", 5},            {"1_000", 1000},         {"09", "09"},
      {"1.5", 1.5},            {"-.5", "-.5"},          {".5", 0.5},
      {"1.0e+3", 1000.0},      {"1e3", "1e3"},          {".inf", HUGE_VAL},
      {"-.Inf", -HUGE_VAL},    {"!!str 12", "12"},      {"+12", 12},
      {"1.", 1.0},             {"0o17", "0o17"},        {"1_000.5_0", 1000.5},
      {"9223372036854775807", 9223372036854775807LL},
  };
  // The kind is checked as well, since Value equality alone accepts 12 for 12.0; text such as 09,
  // -.5 and 1e3 must stay a string.
  for (const auto& c : cases) {
    const Value v = load_yaml(c.text);
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(v.kind(), c.expected.kind()) << c.text;
  }
  // NaN never equals itself, so .nan is checked with isnan outside the table.
  EXPECT_TRUE(std::isnan(load_yaml(".nan").as_float()));
}

TEST(ValueYamlTest, DocumentsAliasesAndLimits) {
  const Value v = load_yaml(
      "model_id: openai/gpt-4o\n"
      "retries: 3\n"
      "base: &b {timeout: 1.5, tags: [a, 'b']}\n"
      "copy: *b\n"
      "1: one\n");
  // The alias *b expands to a full copy of the anchored mapping, and the integer-looking key 1 is
  // kept as the text '1'.
  EXPECT_EQ(repr(v),
            "{'model_id': 'openai/gpt-4o', 'retries': 3, 'base': {'timeout': 1.5, 'tags': ['a', "
            "'b']}, 'copy': {'timeout': 1.5, 'tags': ['a', 'b']}, '1': 'one'}");

  // Nine levels of ten aliases would expand to a billion nodes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each letter b through j anchors ten aliases of the letter before, multiplying the expansion
  // tenfold per level.
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + char(c - 1);
    bomb += "]\n";
  }
  EXPECT_THROW(load_yaml(bomb), std::invalid_argument);
  EXPECT_THROW(load_yaml("[a, b"), std::invalid_argument);
  // The complex key [a] is a non-scalar mapping key, refused like the unclosed flow sequence above
  // it.
  EXPECT_THROW(load_yaml("? [a]\n: b\n"), std::invalid_argument);
}

TEST(ValueYamlTest, CarriageReturnsAreLineBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"title: Cat\r\ntags: [a,\r\n  b]\r\n", "{'title': 'Cat', 'tags': ['a', 'b']}"},
      {"title: Cat\rtags: [a, b]\r", "{'title': 'Cat', 'tags': ['a', 'b']}"},
      {"note: |\r\n  one\r\n  two\r\n", "{'note': 'one\\ntwo\\n'}"},
      {"title: \"Cat\\r\"\r\n", "{'title': 'Cat\\r'}"},  // an escaped CR stays
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(repr(load_yaml(text)), expected) << text;
}

TEST(ValueYamlTest, LoadsFiles) {
  // TempDir() ends with a separator, so plain concatenation names a file inside it.
  const std::string path = ::testing::TempDir() + "vexo_value_test.yaml";
  {
    std::ofstream out(path);
    out << "preset: fast\nbatch_size: 8\n";
  }
  EXPECT_EQ(load_yaml_file(path), Value(Map{{"preset", "fast"}, {"batch_size", 8}}));
  // A NUL would cut the path short: the file before it is not read.
  EXPECT_THROW(load_yaml_file(path + std::string("\0.yaml", 6)), std::system_error);
  std::remove(path.c_str());
  // After removal the same path fails to open, which surfaces as std::system_error.
  EXPECT_THROW(load_yaml_file(path), std::system_error);
}

}  // namespace
}  // namespace vexo
