/*
 * Exercises validated records from their inputs to their dumps. Each test builds a Map, passes it
 * to model_validate or to validate, and checks either the typed fields of the result or the issues
 * of the thrown ValidationError, read as "type@loc" texts through issues_of. The fixture types at
 * the top each build their schema once, in a function-local static. Those schemas cover required
 * fields, ge bounds, field and record validators, extra-key policies, inheritance, freezing and
 * hidden inputs. Several tests share these fixtures, so a change to one schema changes the
 * expectations of more than one test.
 */
#include "support/records/records.h"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include "support/errors/errors.h"
#include "support/records/records_test_util.h"
#include "support/strenum/strenum.h"

namespace vexo::records {
namespace {

// A two-member string enum whose members carry an upper-case name and a lower-case value. The
// tests expect validation to accept the value "dark", to reject the name "LIGHT" with an enum
// issue, and dumps to write the value "light".
class Shade final : public StrEnum<Shade> {
 public:
  static const Shade LIGHT, DARK;
  static std::span<const Shade> members();

 private:
  using StrEnum::StrEnum;
  // Friendship gives the StrEnum base access to the private inherited constructor, so only the
  // base and the constants below can create members.
  friend StrEnum;
};
inline constexpr Shade Shade::LIGHT{"LIGHT", "light"};
inline constexpr Shade Shade::DARK{"DARK", "dark"};
// Returns the members in declaration order from a static array, so the span stays valid after the
// call returns.
std::span<const Shade> Shade::members() {
  static constexpr std::array all{LIGHT, DARK};
  return all;
}

// The smallest record here: one required number and one text field. Sample nests it, lists of it
// are checked item by item, and Derived inherits its fields.
struct Frame : Record<Frame> {
  double time_offset = 0.0;
  std::string caption;
  static const Schema<Frame>& schema() {
    static const auto s = Schema<Frame>("Frame")
                              .field("time_offset", &Frame::time_offset, {.required = true})
                              .field("caption", &Frame::caption);
    return s;
  }
};

// Holds one field of each kind the schema supports, so the failure and success tests can each
// touch every kind through one record.
struct Sample : Record<Sample> {
  std::string name;
  // Defaults to 1 to satisfy the bound ge 1; validated input 0 fails with greater_than_equal, but
  // an unvalidated set() may still store 0.
  std::int64_t count = 1;
  std::optional<double> ratio;
  std::vector<std::string> tags;
  Shade shade = Shade::LIGHT;
  // An integer fits no alternative and gives one union_type issue. A list is taken as the vector
  // alternative and checked per item, so List{1} fails at kind.0 and not at kind.
  std::variant<std::string, std::vector<std::string>, Map> kind = std::string();
  Frame child;
  std::vector<Frame> children;
  // Null leaves the optional empty. An empty Map keeps the Map alternative, and a dumped shared
  // record keeps that very record rather than a copy.
  std::optional<std::variant<Map, AnyRecord>> meta;
  // Keeps input order: the labels built from z then a iterate with z first.
  Dict<std::string> labels;
  std::string checked;

  static const Schema<Sample>& schema() {
    static const auto s =
        Schema<Sample>("Sample")
            .field("name", &Sample::name, {.required = true})
            .field("count", &Sample::count, {.ge = 1})
            .field("ratio", &Sample::ratio)
            .field("tags", &Sample::tags)
            .field("shade", &Sample::shade)
            .field("kind", &Sample::kind)
            .field("child", &Sample::child)
            .field("children", &Sample::children)
            .field("meta", &Sample::meta)
            .field("labels", &Sample::labels)
            .field("checked", &Sample::checked, {.before = [](const Value& v) -> Value {
                     // A ValueError thrown here is collected as a value_error issue, alongside any
                     // other issues, with the message as its ctx error.
                     if (v == Value("bad")) throw vexo::ValueError("checked is bad");
                     // A TypeError is not collected. It escapes model_validate unchanged, even
                     // when another field of the same input is also invalid.
                     if (v == Value("boom")) throw vexo::TypeError("boom");
                     // Only an explicit null reaches this branch. When the key is absent, the
                     // validator never runs and the field keeps its empty default.
                     return v.is_null() ? Value("was null") : v;
                   }});
    return s;
  }
};

// One record type per extra-key policy, so the same input can be run through each policy side by
// side.
template <Extra policy>
struct Open : Record<Open<policy>> {
  std::string a;
  std::optional<std::string> b;
  static const Schema<Open>& schema() {
    static const auto s =
        Schema<Open>("Open").field("a", &Open::a).field("b", &Open::b).extra(policy);
    return s;
  }
};

// Renames "old" to "a" before the fields are checked; fills "b" afterwards.
struct Renamed : Record<Renamed> {
  std::string a;
  std::optional<std::string> b;
  static const Schema<Renamed>& schema() {
    static const auto s = Schema<Renamed>("Renamed")
                              .before([](Value in) {
                                // Input that is not a map is returned unchanged and left to the
                                // field checks to reject.
                                if (Map* m = in.is_map() ? &in.as_map() : nullptr) {
                                  if (const Value* old = m->find("old")) {
                                    Value moved = *old;
                                    // Erasing "old" before the fields are checked keeps it from
                                    // being treated as an extra key.
                                    m->erase("old");
                                    // An explicit "a" wins over the renamed value. Given
                                    // {"old":"x","a":"y"}, the result is "y".
                                    if (!m->contains("a")) m->set("a", moved);
                                  }
                                }
                                return in;
                              })
                              .field("a", &Renamed::a)
                              .field("b", &Renamed::b)
                              .after([](Renamed& r) {
                                // Runs after the fields are validated. A value filled in here is
                                // not marked set, so fields_set lists only a.
                                if (!r.b) r.b = r.a + "!";
                              });
    return s;
  }
};

// A plain record: an aggregate (designated initialisers) with a schema.
struct Span {
  double start = 0.0;
  double end = 0.0;
  std::optional<std::string> label = std::nullopt;
  // Span has no Record base. It is reached through the free functions validate, dump and copy, and
  // it still nests inside Track as a list of records.
  static const Schema<Span>& schema() {
    static const auto s = Schema<Span>("Span")
                              .field("start", &Span::start, {.required = true})
                              .field("end", &Span::end, {.required = true})
                              .field("label", &Span::label);
    return s;
  }
};

struct Track : Record<Track> {
  std::vector<Span> spans;
  static const Schema<Track>& schema() {
    static const auto s = Schema<Track>("Track").field("spans", &Track::spans);
    return s;
  }
};

// The inherited Frame fields come first, so dumps and repr list time_offset and caption before
// extra_field.
struct Derived : Record<Derived, Frame> {
  std::int64_t extra_field = 0;
  static const Schema<Derived>& schema() {
    static const auto s = Schema<Derived>("Derived")
                              .inherit(Frame::schema())
                              .field("extra_field", &Derived::extra_field, {.required = true});
    return s;
  }
};

TEST(RecordsTest, CollectsEveryFailureWithItsLocation) {
  // A valid child, so in the list case only the second item reports issues.
  const Map frame_ok{{"time_offset", 1}};
  struct Case {
    const char* what;
    Map input;
    std::vector<std::string> issues;
  } cases[] = {
      {"required missing", {}, {"missing@name"}},
      {"two fields", {{"name", 1}, {"count", 0}}, {"string_type@name", "greater_than_equal@count"}},
      {"fractional int", {{"name", "a"}, {"count", 1.5}}, {"int_from_float@count"}},
      {"bool is no int", {{"name", "a"}, {"count", true}}, {"int_type@count"}},
      {"list item", {{"name", "a"}, {"tags", List{"x", 2}}}, {"string_type@tags.1"}},
      {"not a list", {{"name", "a"}, {"tags", "x"}}, {"list_type@tags"}},
      {"enum value", {{"name", "a"}, {"shade", "LIGHT"}}, {"enum@shade"}},
      {"union by kind", {{"name", "a"}, {"kind", List{1}}}, {"string_type@kind.0"}},
      {"union no kind", {{"name", "a"}, {"kind", 3}}, {"union_type@kind"}},
      {"nested record", {{"name", "a"}, {"child", "x"}}, {"model_type@child"}},
      {"records in list",
       {{"name", "a"}, {"children", List{frame_ok, Map{{"caption", 3}}}}},
       {"missing@children.1.time_offset", "string_type@children.1.caption"}},
      {"map values",
       {{"name", "a"}, {"labels", Map{{"x", "y"}, {"z", 1}}}},
       {"string_type@labels.z"}},
      {"record or map", {{"name", "a"}, {"meta", "text"}}, {"union_type@meta"}},
      {"validator value error", {{"name", "a"}, {"checked", "bad"}}, {"value_error@checked"}},
  };
  // Issues are compared in the order found. The case text names the failing case in the message.
  for (const Case& c : cases) {
    EXPECT_EQ(issues_of([&] { Sample::model_validate(c.input); }), c.issues) << c.what;
  }
}

TEST(RecordsTest, ValidatorErrorsAreValueErrorsOrPassThrough) {
  try {
    Sample::model_validate({{"name", "a"}, {"checked", "bad"}});
    // Reached only if validation wrongly accepted the input.
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.error_count(), 1u);
    EXPECT_EQ(e.issues()[0].ctx.at("error"), Value("checked is bad"));
    EXPECT_EQ(e.issues()[0].input, Value("bad"));
  }
  // With name 1 alone, a string_type issue would be collected. The TypeError from the validator
  // propagates instead, and no ValidationError is thrown.
  EXPECT_THROW(Sample::model_validate({{"name", 1}, {"checked", "boom"}}), vexo::TypeError);
  // A validator sees an explicit null; a field not given skips its validator.
  EXPECT_EQ(Sample::model_validate({{"name", "a"}, {"checked", nullptr}}).checked, "was null");
  EXPECT_EQ(Sample::model_validate({{"name", "a"}}).checked, "");
}

TEST(RecordsTest, HoldsValuesOfTheirKinds) {
  // Held by shared_ptr so that AnyRecord can wrap it and record_cast can compare identity
  // afterwards.
  auto frame = std::make_shared<Frame>(Frame::model_validate({{"time_offset", 2}}));
  // The whole float 3.0 is accepted for the int64 count and becomes 3, unlike 1.5 in the failure
  // table. The integer 2 is widened to 2.0 for ratio.
  Sample s = Sample::model_validate({{"name", "a"},
                                     {"count", 3.0},
                                     {"ratio", 2},
                                     {"shade", "dark"},
                                     {"kind", List{"x", "y"}},
                                     {"child", to_value(*frame)},
                                     {"meta", to_value(AnyRecord(frame))},
                                     {"labels", Map{{"z", "1"}, {"a", "2"}}}});
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.ratio, 2.0);
  EXPECT_EQ(s.shade, Shade::DARK);
  EXPECT_EQ(std::get<1>(s.kind), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.child.time_offset, 2.0);
  ASSERT_TRUE(s.meta.has_value());
  EXPECT_EQ(record_cast<Frame>(std::get<AnyRecord>(*s.meta)), frame);  // same record, not a copy
  // Shows that the labels keep their input order.
  EXPECT_EQ(s.labels.begin()->first, "z");

  EXPECT_TRUE(std::holds_alternative<std::string>(
      Sample::model_validate({{"name", "a"}, {"kind", "x"}}).kind));
  EXPECT_TRUE(
      std::holds_alternative<Map>(Sample::model_validate({{"name", "a"}, {"kind", Map{}}}).kind));
  EXPECT_TRUE(
      std::holds_alternative<Map>(*Sample::model_validate({{"name", "a"}, {"meta", Map{}}}).meta));
  // An explicit null for meta leaves the outer optional empty rather than holding an empty
  // alternative.
  EXPECT_FALSE(Sample::model_validate({{"name", "a"}, {"meta", nullptr}}).meta.has_value());
}

TEST(RecordsTest, ExtraKeyPolicies) {
  // Holds two unknown keys, zeta before alpha, one of them null, so the tests can show that
  // allowed extras keep input order and that forbid reports each extra in that order.
  const Map input{{"a", "x"}, {"zeta", 1}, {"b", nullptr}, {"alpha", nullptr}};

  auto ignored = Open<Extra::kIgnore>::model_validate(input);
  // The ignore policy drops zeta entirely: has() is false, get() throws, and the dump holds only
  // the declared fields.
  EXPECT_FALSE(ignored.has("zeta"));
  EXPECT_THROW(ignored.get("zeta"), vexo::KeyError);
  EXPECT_EQ(ignored.model_dump(), (Map{{"a", "x"}, {"b", nullptr}}));

  auto allowed = Open<Extra::kAllow>::model_validate(input);
  EXPECT_EQ(allowed.get("zeta"), Value(1));
  EXPECT_EQ(allowed.model_dump(),
            (Map{{"a", "x"}, {"b", nullptr}, {"zeta", 1}, {"alpha", nullptr}}));
  // exclude_none removes nulls among the declared fields and the extras alike: b and alpha both
  // go.
  EXPECT_EQ(allowed.model_dump({.exclude_none = true}), (Map{{"a", "x"}, {"zeta", 1}}));

  try {
    Open<Extra::kForbid>::model_validate(input);
    FAIL();
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.error_count(), 2u);
    EXPECT_EQ(e.issues()[0].type, "extra_forbidden");
    EXPECT_EQ(e.issues()[0].loc, (List{"zeta"}));
    EXPECT_EQ(e.issues()[1].loc, (List{"alpha"}));
  }
}

TEST(RecordsTest, DumpsMarksAndCopies) {
  // The explicit null for ratio still counts as given, so ratio appears among the set fields and
  // in the exclude_unset dump.
  Sample s = Sample::model_validate(
      {{"name", "a"}, {"ratio", nullptr}, {"children", List{Map{{"time_offset", 1}}}}});
  EXPECT_EQ(s.fields_set(), (std::vector<std::string>{"name", "ratio", "children"}));
  // The nested Frame was given only time_offset, so the exclude_unset dump leaves out its caption.
  EXPECT_EQ(s.model_dump({.exclude_unset = true}),
            (Map{{"name", "a"},
                 {"ratio", nullptr},
                 {"children", List{Map{{"time_offset", 1.0}}}}}));  // nested marks too

  // Field order, exclusions, nulls; nested records dump as mappings.
  Map all = s.model_dump({.exclude = {"children", "meta", "labels", "checked"}});
  // Unset fields dump their defaults: count 1, an empty tags list, the enum's value "light", the
  // empty string alternative of kind, and a default child Frame as a Map.
  EXPECT_EQ(all, (Map{{"name", "a"},
                      {"count", 1},
                      {"ratio", nullptr},
                      {"tags", List{}},
                      {"shade", "light"},
                      {"kind", ""},
                      {"child", Map{{"time_offset", 0.0}, {"caption", ""}}}}));
  EXPECT_FALSE(s.model_dump({.exclude_none = true}).contains("ratio"));
  // Reading by name keeps nested records as records.
  EXPECT_NE(record_cast<Frame>(s.get("child")), nullptr);

  // Assignment is not validated (no bound) but must fit the C++ type.
  s.set("count", 0);
  // set() skips the ge 1 bound and marks count as set.
  EXPECT_EQ(s.count, 0);
  EXPECT_TRUE(s.is_set("count"));
  // Text that cannot fit int64 is a TypeError; an unknown field name is a ValueError.
  EXPECT_THROW(s.set("count", "x"), vexo::TypeError);
  EXPECT_THROW(s.set("nope", 1), vexo::ValueError);
  s.tags.push_back("t");
  // Writing a member directly is not tracked, so tags has to be marked by hand to count as set.
  s.mark_set("tags");

  // Copying leaves the source unchanged, and the unknown update key is dropped without error.
  // Updating the already-set name does not list it twice among the set fields.
  Sample copy = s.model_copy({{"name", "b"}, {"unknown", 1}});
  EXPECT_EQ(copy.name, "b");
  EXPECT_EQ(s.name, "a");
  EXPECT_EQ(copy.fields_set(),
            (std::vector<std::string>{"name", "ratio", "children", "count", "tags"}));
  // Copy updates are not validated but must fit the C++ type, so text for the optional double
  // throws TypeError.
  EXPECT_THROW(s.model_copy({{"ratio", "x"}}), vexo::TypeError);
}

TEST(RecordsTest, RecordValidatorsAndDerivedRecords) {
  Renamed r = Renamed::model_validate({{"old", "x"}});
  EXPECT_EQ(r.a, "x");
  EXPECT_EQ(r.b, "x!");
  // The value moved from "old" counts as given for a. The b filled in by the after hook does not.
  EXPECT_EQ(r.fields_set(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(Renamed::model_validate({{"old", "x"}, {"a", "y"}}).a, "y");

  Derived d = Derived::model_validate({{"time_offset", 1}, {"extra_field", 2}});
  EXPECT_EQ(d.time_offset, 1.0);
  EXPECT_EQ(d.model_dump(), (Map{{"time_offset", 1.0}, {"caption", ""}, {"extra_field", 2}}));
  // repr writes doubles with a decimal point and strings in single quotes, in schema field order.
  EXPECT_EQ(d.repr(), "Derived(time_offset=1.0, caption='', extra_field=2)");
  // A Derived record can be cast to Frame, but a plain Frame cannot be cast to Derived.
  EXPECT_NE(record_cast<Frame>(to_value(d)), nullptr);  // a derived record is a Frame
  EXPECT_EQ(record_cast<Derived>(to_value(Frame())), nullptr);
  try {
    // Gives three issues, all under the Derived title: the inherited missing time_offset, a
    // non-string caption and the missing extra_field.
    Derived::model_validate({{"caption", 1}});
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.title(), "Derived");
    EXPECT_EQ(e.error_count(), 3u);
  }
  // Input that is no mapping fails at the empty location.
  try {
    Frame::model_validate(Value(List{}));
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.issues()[0].type, "model_type");
    EXPECT_TRUE(e.issues()[0].loc.empty());
  }
}

// No fields and only the frozen flag. Its default extra policy drops unknown keys.
struct FrozenBase : Record<FrozenBase> {
  static const Schema<FrozenBase>& schema() {
    static const auto s = Schema<FrozenBase>("FrozenBase").frozen();
    return s;
  }
};
// Inherits frozenness from the base while setting its own forbid policy.
struct FrozenChild : Record<FrozenChild, FrozenBase> {
  std::int64_t fps = 1;
  static const Schema<FrozenChild>& schema() {
    static const auto s = Schema<FrozenChild>("FrozenChild")
                              .inherit(FrozenBase::schema())
                              .field("fps", &FrozenChild::fps)
                              .extra(Extra::kForbid);
    return s;
  }
};

TEST(RecordsTest, FrozenRecordsRefuseAssignmentAndKeepTheirValue) {
  FrozenChild child = FrozenChild::model_validate({{"fps", 5}});
  for (const char* name : {"fps", "unknown"}) {
    try {
      // A known and an unknown name alike give one frozen_instance issue located at that name.
      // This replaces the TypeError or ValueError that set() throws on records that are not
      // frozen.
      child.set(name, 9);
      FAIL() << name;
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.title(), "FrozenChild");
      ASSERT_EQ(e.error_count(), 1u);
      EXPECT_EQ(e.issues()[0].type, "frozen_instance");
      EXPECT_EQ(e.issues()[0].loc, (List{name}));
    }
  }
  EXPECT_EQ(child.fps, 5);
  EXPECT_FALSE(child.is_set("unknown"));
  // A copy with updates is a new record; the derived schema keeps its own
  // extra-key policy while the base drops unknown keys.
  EXPECT_EQ(child.model_copy({{"fps", 7}}).fps, 7);
  EXPECT_THROW(FrozenChild::model_validate({{"other", 1}}), ValidationError);
  EXPECT_NO_THROW(FrozenBase::model_validate({{"other", 1}}));
}

// A record that can hold a credential, and a record that nests it.
struct Login : Record<Login> {
  // Absent by default, so the after rule below fails when no token is given.
  std::optional<std::string> token;
  std::int64_t port = 443;
  std::variant<std::string, std::vector<std::string>> scope = std::string();
  Frame frame;
  static const Schema<Login>& schema() {
    static const auto s = Schema<Login>("Login")
                              .field("token", &Login::token)
                              .field("port", &Login::port, {.ge = 1})
                              .field("scope", &Login::scope)
                              .field("frame", &Login::frame)
                              .extra(Extra::kForbid)
                              .hide_input_in_errors()
                              .after([](Login& l) {
                                // Runs only when every field passed. The extra-key case also lacks
                                // a token yet reports only extra_forbidden. When this rule alone
                                // fails, the issue has an empty loc.
                                if (!l.token) throw vexo::ValueError("a token is needed");
                              });
    return s;
  }
};
// Inherits Login's fields, hiding and after rule, and adds freezing. A refused assignment must not
// quote the assigned value either.
struct FrozenLogin : Record<FrozenLogin, Login> {
  static const Schema<FrozenLogin>& schema() {
    static const auto s = Schema<FrozenLogin>("FrozenLogin").inherit(Login::schema()).frozen();
    return s;
  }
};
// Does not hide inputs itself. Issues from its nested Login stay hidden, while its own issues
// quote their input.
struct Account : Record<Account> {
  Login login;
  std::int64_t retries = 0;
  static const Schema<Account>& schema() {
    static const auto s = Schema<Account>("Account")
                              .field("login", &Account::login)
                              .field("retries", &Account::retries);
    return s;
  }
};

// Every readable form of a failure: its text, and its issues with everything.
std::string readable_forms(const ValidationError& e) {
  // Joins the message, the errors() maps and each issue's input and ctx, so one find checks every
  // readable form at once.
  std::string out = e.what();
  out += repr(Value(e.errors()));
  for (const ValidationIssue& issue : e.issues()) out += repr(issue.input) + repr(Value(issue.ctx));
  return out;
}

TEST(RecordsTest, AHidingRecordFailsWithoutItsInputs) {
  const std::string secret = "hunter2-secret";
  struct Case {
    const char* label;
    Map input;
    std::vector<std::string> issues;
  } cases[] = {
      {"wrong type", {{"token", List{secret}}}, {"string_type@token"}},
      {"text for a number", {{"token", "t"}, {"port", secret}}, {"int_type@port"}},
      {"below the bound", {{"token", secret}, {"port", -5}}, {"greater_than_equal@port"}},
      {"no alternative fits", {{"token", "t"}, {"scope", Map{{"k", secret}}}},
       {"union_type@scope"}},
      {"an alternative's item", {{"token", "t"}, {"scope", List{"a", Map{{"k", secret}}}}},
       {"string_type@scope.1"}},
      {"nested record", {{"token", "t"}, {"frame", Map{{"caption", secret}}}},
       {"missing@frame.time_offset"}},
      {"extra key", {{"port", 8443}, {"password", secret}}, {"extra_forbidden@password"}},
      {"whole-record rule only", {{"port", 8443}, {"frame", Map{{"time_offset", 1}, {"caption", secret}}}},
       {"value_error@"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      Login::model_validate(c.input);
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      // Rethrows the caught error inside issues_of to read its issues as texts.
      EXPECT_EQ(issues_of([&] { throw e; }), c.issues);
      const std::string forms = readable_forms(e);
      // Neither input_value nor input_type may appear anywhere in the readable forms.
      EXPECT_EQ(forms.find("input_"), std::string::npos) << e.what();
      for (const Value& issue : e.errors()) EXPECT_FALSE(issue.as_map().contains("input"));
      for (const ValidationIssue& issue : e.issues()) EXPECT_TRUE(issue.input_hidden);
      EXPECT_EQ(forms.find(secret), std::string::npos) << forms;
    }
  }
  FrozenLogin frozen = FrozenLogin::model_validate({{"token", "t"}});
  try {
    frozen.set("token", secret);
    ADD_FAILURE() << "assigned";
  } catch (const ValidationError& e) {
    EXPECT_EQ(readable_forms(e).find(secret), std::string::npos) << e.what();
  }
  // The refused assignment left the frozen token unchanged.
  EXPECT_EQ(frozen.token, "t");
}

TEST(RecordsTest, ARecordNestingAHidingOneStillQuotesItsOwnInputs) {
  try {
    // Causes a hidden issue inside the nested Login and a quoted issue on Account's own retries
    // field.
    Account::model_validate({{"login", Map{{"token", List{"tok-secret"}}}}, {"retries", "many"}});
    FAIL() << "accepted";
  } catch (const ValidationError& e) {
    ASSERT_EQ(e.error_count(), 2u);
    EXPECT_STREQ(e.what(),
                 "2 validation errors for Account\n"
                 "login.token\n"
                 "  Input should be a valid string [type=string_type]\n"
                 "retries\n"
                 "  Input should be a valid integer [type=int_type, input_value='many', "
                 "input_type=str]");
    // Only the nested Login's issue lacks an input; the retries issue keeps "many".
    EXPECT_FALSE(e.errors()[0].as_map().contains("input"));
    EXPECT_EQ(e.errors()[1].as_map().at("input"), Value("many"));
  }
}

TEST(RecordsTest, PlainRecords) {
  // Span is an aggregate, so it can be built with designated initialisers, bypassing validation.
  const Span made{.start = 1, .end = 2};
  // The key "other" is dropped, since Span sets no extra policy, and 2.0 validates to the same end
  // as the aggregate's 2.
  EXPECT_EQ(validate<Span>({{"start", 1}, {"end", 2.0}, {"other", 1}}).end, made.end);
  EXPECT_EQ(issues_of([] {
              // Both issues are reported in field order: text for the start, then the missing end.
              validate<Span>({{"start", "x"}});
            }),
            (std::vector<std::string>{"float_type@start", "missing@end"}));
  EXPECT_EQ(issues_of([] {
              Track::model_validate({{"spans", List{Map{{"start", 0}}}}});
            }),
            std::vector<std::string>{"missing@spans.0.end"});

  // A dumped Span and a plain Map are both accepted as list items.
  Track t = Track::model_validate({{"spans", List{to_value(made), Map{{"start", 3}, {"end", 4}}}}});
  ASSERT_EQ(t.spans.size(), 2u);
  EXPECT_EQ(t.spans[1].start, 3.0);
  // get() keeps list items as records, so the first item casts back to Span.
  EXPECT_EQ(record_cast<Span>(t.get("spans").as_list()[0])->end, 2.0);
  EXPECT_EQ(t.model_dump(),
            (Map{{"spans", List{Map{{"start", 1.0}, {"end", 2.0}, {"label", nullptr}},
                                Map{{"start", 3.0}, {"end", 4.0}, {"label", nullptr}}}}}));
  EXPECT_EQ(t.repr(),
            "Track(spans=[Span(start=1.0, end=2.0, label=None), "
            "Span(start=3.0, end=4.0, label=None)])");
  EXPECT_EQ(dump(made, {.exclude_none = true}), (Map{{"start", 1.0}, {"end", 2.0}}));
  // Copy drops the unknown key "nope" and applies the label update.
  EXPECT_EQ(copy(made, {{"label", "x"}, {"nope", 1}}).label, "x");
  EXPECT_THROW(copy(made, {{"start", "x"}}), vexo::TypeError);
}

}  // namespace
}  // namespace vexo::records
