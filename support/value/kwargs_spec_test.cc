/*
 * Checks KwargsSpec's Python-worded errors, its filling of defaults and collection of variadics,
 * and its refusal of tables in the wrong order. It also checks OptionsTable binding onto plain and
 * derived options structs, and Arg's three states. base_table builds one static table that several
 * tests share. type_error turns a thrown TypeError into its message so the exact wording can be
 * compared.
 */
#include "support/value/kwargs_spec.h"

#include <gtest/gtest.h>

#include "support/errors/errors.h"

namespace vexo {
namespace {

// Serves only as the object type behind the shared_ptr field.
struct Widget {};

struct BaseOptions {
  std::string api_key;
  std::optional<std::string> language;
  int retries = 3;
};

// Its fields exercise the Arg, shared_ptr, vector and **kwargs conversions.
struct DerivedOptions : BaseOptions {
  Arg<double> temperature;
  std::shared_ptr<Widget> widget;
  std::vector<std::string> tags;
  Kwargs rest;
};

const OptionsTable<BaseOptions>& base_table() {
  // Built once on first use. The default of 3 for retries comes from BaseOptions{}.
  static const auto t = OptionsTable<BaseOptions>("Engine")
                            .required("api_key", &BaseOptions::api_key)
                            .optional("language", &BaseOptions::language)
                            .optional("retries", &BaseOptions::retries, ParamKind::KeywordOnly);
  return t;
}

// Only TypeError is caught; any other exception propagates and fails the test.
std::string type_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const vexo::TypeError& e) {
    return e.what();
  }
  return "<no TypeError>";
}

TEST(KwargsSpecTest, BadCallsAreWordedAsPython) {
  // a is positional-only, b is required, c defaults to 1, and d and e are required keyword-only
  // parameters.
  const KwargsSpec spec = KwargsSpec::for_init(
      "Engine", {{"a", ParamKind::PositionalOnly},
                 {"b"},
                 {"c", ParamKind::PositionalOrKeyword, true, 1},
                 {"d", ParamKind::KeywordOnly},
                 {"e", ParamKind::KeywordOnly}});
  const KwargsSpec plain("convert", {{"x"}});
  struct Case {
    const KwargsSpec* spec;
    List args;
    Kwargs kwargs;
    const char* message;
  };
  // Each call breaks exactly one rule, and bind's order of checks decides the message. In the
  // second case b arrives both positionally and by keyword. In the seventh case 4 arguments plus
  // self make 5, while d and e add 2 keyword-only arguments.
  const Case cases[] = {
      {&spec, {1, 2}, {{"zeta", 1}, {"d", 1}, {"e", 1}},
       "Engine.__init__() got an unexpected keyword argument 'zeta'"},
      {&spec, {1, 2}, {{"b", 3}, {"d", 1}, {"e", 1}},
       "Engine.__init__() got multiple values for argument 'b'"},
      {&spec, {}, {{"a", 1}, {"b", 1}, {"d", 1}, {"e", 1}},
       "Engine.__init__() got some positional-only arguments passed as keyword arguments: 'a'"},
      {&spec, {1}, {{"d", 1}, {"e", 1}},
       "Engine.__init__() missing 1 required positional argument: 'b'"},
      {&spec, {}, {}, "Engine.__init__() missing 2 required positional arguments: 'a' and 'b'"},
      {&spec, {1, 2}, {}, "Engine.__init__() missing 2 required keyword-only arguments: 'd' and 'e'"},
      {&spec, {1, 2, 3, 4}, {{"d", 1}, {"e", 1}},
       "Engine.__init__() takes from 3 to 4 positional arguments but 5 positional arguments "
       "(and 2 keyword-only arguments) were given"},
      {&spec, {1, 2, 3, 4}, {},
       "Engine.__init__() takes from 3 to 4 positional arguments but 5 were given"},
      {&plain, {1, 2}, {}, "convert() takes 1 positional argument but 2 were given"},
      {&plain, {}, {}, "convert() missing 1 required positional argument: 'x'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_error([&] { c.spec->bind(c.args, c.kwargs); }), c.message) << c.message;

  // Three names take the list form with ", and".
  const KwargsSpec three("f", {{"a"}, {"b"}, {"c"}});
  EXPECT_EQ(type_error([&] { three.check({}); }),
            "f() missing 3 required positional arguments: 'a', 'b', and 'c'");
  // The clash is on 'a', from first and then again from second.
  EXPECT_EQ(type_error([&] { merge_keywords("f", {{"a", 1}}, {{"b", 1}, {"a", 2}}); }),
            "f() got multiple values for keyword argument 'a'");
}

TEST(KwargsSpecTest, BindFillsDefaultsAndCollectsVariadics) {
  const KwargsSpec spec("f", {{"a"},
                              {"b", ParamKind::PositionalOrKeyword, true, "dflt"},
                              {"args", ParamKind::VarPositional},
                              {"k", ParamKind::KeywordOnly, true, Value()},
                              {"kwargs", ParamKind::VarKeyword}});
  // Trace: 1 goes to a, 2 to b, and 3 overflows into args; zeta matches no name and goes to
  // kwargs; k is 5.
  const Kwargs bound = spec.bind({1, 2, 3}, {{"zeta", true}, {"k", 5}});
  EXPECT_EQ(bound, (Kwargs{{"a", 1},
                           {"b", 2},
                           {"k", 5},
                           {"args", List{3}},
                           {"kwargs", Map{{"zeta", true}}}}));
  // When b is omitted it takes its shown default.
  EXPECT_EQ(spec.bind({1}, {}).at("b"), Value("dflt"));
  EXPECT_TRUE(spec.accepts_any_keyword());
  EXPECT_EQ(spec.named_parameters(), (std::vector<std::string>{"a", "b", "k"}));
  // Under **kwargs a positional-only name given by keyword is just another keyword.
  const KwargsSpec po("g", {{"a", ParamKind::PositionalOnly}, {"kw", ParamKind::VarKeyword}});
  // Here a is bound positionally, so the keyword a lands only in the **kwargs map.
  EXPECT_EQ(po.bind({1}, {{"a", 2}}).at("kw"), Value(Map{{"a", 2}}));
}

TEST(KwargsSpecTest, TablesOutOfPythonOrderAreRefused) {
  // Rank 3 followed by rank 1 is refused.
  EXPECT_THROW(KwargsSpec("f", {{"a", ParamKind::KeywordOnly}, {"b"}}), std::logic_error);
  EXPECT_THROW(KwargsSpec("f", {{"a"}, {"a", ParamKind::KeywordOnly}}), std::logic_error);
  // Nothing may follow **kwargs.
  EXPECT_THROW(KwargsSpec("f", {{"k", ParamKind::VarKeyword}, {"a", ParamKind::KeywordOnly}}),
               std::logic_error);
  EXPECT_NO_THROW(KwargsSpec("f", {{"a"}, {"v", ParamKind::VarPositional},
                                   {"k", ParamKind::KeywordOnly}}));
}

TEST(OptionsTableTest, BindsKwargsOntoTheOptionsStruct) {
  // An explicit null makes the optional empty, and the omitted retries keeps its value of 3 from
  // BaseOptions{}.
  const BaseOptions o = base_table().from_kwargs({{"api_key", "k"}, {"language", nullptr}});
  EXPECT_EQ(o.api_key, "k");
  EXPECT_FALSE(o.language);
  EXPECT_EQ(o.retries, 3);
  EXPECT_EQ(base_table().from_kwargs({{"api_key", "k"}, {"language", "en"}, {"retries", 0}}).retries,
            0);

  const auto& params = base_table().spec().params();
  ASSERT_EQ(params.size(), 3u);
  EXPECT_FALSE(params[0].has_default);
  EXPECT_TRUE(params[2].has_default);
  EXPECT_EQ(params[2].default_value, Value(3));
  EXPECT_EQ(params[2].kind, ParamKind::KeywordOnly);

  EXPECT_EQ(type_error([] { base_table().from_kwargs({}); }),
            "Engine.__init__() missing 1 required positional argument: 'api_key'");
  EXPECT_EQ(type_error([] { base_table().from_kwargs({{"api_key", 1}}); }),
            "Engine.__init__() argument 'api_key' must be str, not int");
  // A bool Value is not accepted for an int field.
  EXPECT_EQ(type_error([] { base_table().from_kwargs({{"api_key", "k"}, {"retries", true}}); }),
            "Engine.__init__() argument 'retries' must be int, not bool");
}

TEST(OptionsTableTest, DerivedTablesInheritTheBaseParameters) {
  // The three base parameters come first, followed by four of its own, for seven in total.
  static const auto derived =
      OptionsTable<DerivedOptions>("Derived", base_table())
          .optional("temperature", &DerivedOptions::temperature, ParamKind::KeywordOnly)
          .optional("widget", &DerivedOptions::widget, ParamKind::KeywordOnly)
          .optional("tags", &DerivedOptions::tags, ParamKind::KeywordOnly)
          .var_keyword("kwargs", &DerivedOptions::rest);
  const auto& params = derived.spec().params();
  ASSERT_EQ(params.size(), 7u);
  EXPECT_TRUE(params[0].inherited);
  EXPECT_FALSE(params[3].inherited);
  EXPECT_EQ(derived.spec().callee(), "Derived.__init__");

  auto w = std::make_shared<Widget>();
  // extra matches no parameter, so it goes to rest; a null temperature makes the Arg null rather
  // than unset.
  const DerivedOptions d = derived.from_kwargs({{"api_key", "k"},
                                                {"widget", Value::object(w)},
                                                {"tags", List{"a", "b"}},
                                                {"extra", 1},
                                                {"temperature", nullptr}});
  EXPECT_EQ(d.api_key, "k");
  EXPECT_EQ(d.widget, w);
  EXPECT_EQ(d.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(d.temperature.is_null());
  EXPECT_EQ(d.rest, (Kwargs{{"extra", 1}}));
  // An omitted field is never set, so the Arg stays unset.
  EXPECT_TRUE(derived.from_kwargs({{"api_key", "k"}}).temperature.is_unset());
  // An int is accepted for a double field because the floating-point conversion asks only for a
  // number.
  EXPECT_EQ(*derived.from_kwargs({{"api_key", "k"}, {"temperature", 1}}).temperature, 1.0);
  // The object is not a Widget, so the conversion finds no object of the expected type and throws.
  EXPECT_THROW(derived.from_kwargs({{"api_key", "k"}, {"widget", Value::object(std::make_shared<int>(1))}}),
               vexo::TypeError);
}

TEST(ArgTest, TellsUnsetNullAndValueApart) {
  Arg<std::string> unset, null = nullptr, value = "en";
  EXPECT_TRUE(unset.is_unset());
  EXPECT_FALSE(unset.is_set());
  EXPECT_TRUE(null.is_null() && null.is_set() && !null.has_value());
  EXPECT_EQ(*value, "en");
  EXPECT_EQ(value.value_or("x"), "en");
  EXPECT_EQ(null.value_or("x"), "x");
  // Unset and null occupy different variant alternatives, so they compare unequal.
  EXPECT_NE(unset, null);
  EXPECT_EQ(value, Arg<std::string>("en"));
  EXPECT_THROW(null.value(), std::logic_error);
  // A pointer type still reads nullptr as "given as none".
  Arg<std::shared_ptr<int>> p = nullptr;
  EXPECT_TRUE(p.is_null());
}

}  // namespace
}  // namespace vexo
