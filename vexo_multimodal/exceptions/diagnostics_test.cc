/*
 * Exercises the sanitiser and the exception describers through table-driven cases. They cover
 * safe_debug_info's required keys, per-key vocabularies and bounds, output order and independence
 * from the candidate; the status, MIME, rich-field and profile validators at their edges; the
 * validation-issue summary and cause-chain rendering; and the round trip in which a message
 * redacted by exception_debug_info survives a second sanitising. keys() exposes a map's key order,
 * so tests assert order as well as content.
 */
#include "vexo_multimodal/exceptions/diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/records/validation_error.h"

namespace vexo_multimodal::exceptions {
namespace {

using vexo::List;
using vexo::Map;
using vexo::Value;

// Used as the error's own class name throughout, so error_type equal to kClass selects the public
// message kSafe.
constexpr std::string_view kClass = "ProbeError";
constexpr std::string_view kSafe = "The probe failed.";

// Keys in iteration order; the order assertions rely on Map keeping insertion order.
std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// The seven keys every sanitised result holds, in the order safe_debug_info writes them.
const std::vector<std::string> kRequiredKeys = {"class_name", "error_type", "original_message",
                                                "operation",  "stage",      "modality",
                                                "source_kind"};

TEST(SafeDebugInfoTest, WithoutAUsableCandidateGivesTheSevenRequiredEntries) {
  // Null, an integer, a list and an empty map all count as no usable candidate.
  for (const Value& candidate : {Value(), Value(5), Value(List{1, 2}), Value(Map{})}) {
    const Map info = safe_debug_info(kClass, candidate, kSafe);
    EXPECT_EQ(keys(info), kRequiredKeys);
    EXPECT_EQ(info.at("class_name"), Value(kClass));
    EXPECT_EQ(info.at("error_type"), Value(kClass));
    // With no error_type supplied, the type equals the class name, so the public message is used
    // rather than the omission text.
    EXPECT_EQ(info.at("original_message"), Value(kSafe));
    for (const char* key : {"operation", "stage", "modality", "source_kind"}) {
      EXPECT_EQ(info.at(key), Value("unknown"));
    }
  }
}

TEST(SafeDebugInfoTest, EachKeyKeepsOnlyValuesOfItsVocabularyOrBounds) {
  const std::string long_label(81, 'a');
  // One letter plus 128 characters gives 129, one over MAX_ERROR_TYPE_LENGTH.
  const std::string long_type = "E" + std::string(128, 'x');
  // Exactly at the 2000-character limit, so redaction leaves it unchanged and it is kept; one
  // character more is replaced.
  const std::string plain_2000(2000, 'a');
  struct Case {
    const char* name;
    Map candidate;
    Map expected;                      // entries that must be present with these values
    std::vector<std::string> absent;   // keys that must not be present
  };
  // Keys in neither expected nor absent are left unchecked, so each case pins only the entries it
  // names.
  const Case cases[] = {
      {"other error type without message",
       {{"error_type", "OtherError"}},
       {{"error_type", "OtherError"}, {"original_message", detail::LOWER_LEVEL_MESSAGE_OMITTED}},
       {}},
      {"other error type, number as message",
       {{"error_type", "OtherError"}, {"original_message", 42}},
       {{"original_message", detail::LOWER_LEVEL_MESSAGE_OMITTED}},
       {}},
      {"other error type, list as message",
       {{"error_type", "OtherError"}, {"original_message", List{"a"}}},
       {{"original_message", detail::LOWER_LEVEL_MESSAGE_OMITTED}},
       {}},
      {"own class as error type",
       {{"error_type", kClass}},
       {{"error_type", kClass}, {"original_message", kSafe}},
       {}},
      {"error type with a space", {{"error_type", "Bad Type"}},
       {{"error_type", kClass}, {"original_message", kSafe}}, {}},
      {"error type with a hyphen", {{"error_type", "Bad-Type"}},
       {{"error_type", kClass}, {"original_message", kSafe}}, {}},
      {"error type of 129 characters", {{"error_type", long_type}},
       {{"error_type", kClass}, {"original_message", kSafe}}, {}},
      {"plain message kept", {{"error_type", "OtherError"}, {"original_message", "disk full"}},
       {{"original_message", "disk full"}}, {}},
      {"empty message kept", {{"original_message", ""}}, {{"original_message", ""}}, {}},
      {"2000 characters kept", {{"original_message", plain_2000}},
       {{"original_message", plain_2000}}, {}},
      {"2001 characters replaced", {{"original_message", plain_2000 + "a"}},
       {{"original_message", kSafe}}, {}},
      {"text cut by the same redaction kept", {{"original_message", plain_2000 + "…[TRUNCATED]"}},
       {{"original_message", plain_2000 + "…[TRUNCATED]"}}, {}},
      {"reduced URL kept", {{"original_message", "see https://h/[REDACTED]"}},
       {{"original_message", "see https://h/[REDACTED]"}}, {}},
      {"redacted header kept",
       {{"original_message", "Authorization: [REDACTED] [REDACTED] failed"}},
       {{"original_message", "Authorization: [REDACTED] [REDACTED] failed"}}, {}},
      {"redacted message replaced",
       {{"original_message", "fetch https://user:pw@host.example/a?token=1 failed"}},
       {{"original_message", kSafe}}, {}},
      {"blank traceback dropped", {{"traceback", " \n\t"}}, {}, {"traceback"}},
      {"operation exact", {{"operation", "media_toolkit.process"}},
       {{"operation", "media_toolkit.process"}}, {}},
      {"operation with capital", {{"operation", "Media_toolkit.process"}},
       {{"operation", "unknown"}}, {}},
      {"operation with trailing space", {{"operation", "media_toolkit.process "}},
       {{"operation", "unknown"}}, {}},
      {"operation number", {{"operation", 1}}, {{"operation", "unknown"}}, {}},
      {"backend and input kind outside their sets",
       {{"backend", "unknown"}, {"input_kind", "data_uri"}}, {}, {"backend", "input_kind"}},
      {"backend in its set", {{"backend", "gstreamer"}}, {{"backend", "gstreamer"}}, {}},
      {"label kept", {{"component", "Frame sampler 2.0-beta_x"}},
       {{"component", "Frame sampler 2.0-beta_x"}}, {}},
      {"label starting with a digit", {{"component", "2fast"}}, {}, {"component"}},
      {"label of 81 characters", {{"parameter", long_label}}, {}, {"parameter"}},
      {"label with a colon or slash", {{"component", "a:b"}, {"parameter", "a/b"}}, {},
       {"component", "parameter"}},
      {"mime source without mime type", {{"mime_type_source", "declared"}}, {},
       {"mime_type", "mime_type_source"}},
      {"mime type normalised",
       {{"mime_type_source", "declared"}, {"mime_type", "VIDEO/MP4; codecs=avc1"}},
       {{"mime_type", "video/mp4"}, {"mime_type_source", "declared"}}, {}},
      {"size zero", {{"size_bytes", 0}}, {{"size_bytes", 0}}, {}},
      {"size negative, boolean or text", {{"size_bytes", -1}}, {}, {"size_bytes"}},
      {"size boolean", {{"size_bytes", true}}, {}, {"size_bytes"}},
      {"size text", {{"size_bytes", "5"}}, {}, {"size_bytes"}},
      {"status kept", {{"status_code", 404}}, {{"status_code", 404}}, {}},
      {"status 600", {{"status_code", 600}}, {}, {"status_code"}},
      {"status text", {{"status_code", "404"}}, {}, {"status_code"}},
      {"status float", {{"status_code", 404.0}}, {}, {"status_code"}},
      {"foreign keys and class name dropped",
       {{"class_name", "Other"}, {"path", "/etc/passwd"}, {"prompt", "p"}, {"api_key", "k"}},
       {{"class_name", kClass}},
       {"path", "prompt", "api_key"}},
  };
  // SCOPED_TRACE tags any failure with the case name, because all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Map info = safe_debug_info(kClass, c.candidate, kSafe);
    for (const auto& [key, value] : c.expected) {
      // ASSERT stops the case before at() would be called on a missing key.
      ASSERT_TRUE(info.contains(key)) << key;
      EXPECT_EQ(info.at(key), value) << key;
    }
    for (const std::string& key : c.absent) EXPECT_FALSE(info.contains(key)) << key;
  }
}

// A path inside the traceback is removed while the exception type and verb stay, showing the
// traceback is redacted rather than swapped for public text.
TEST(SafeDebugInfoTest, TracebackIsRedactedNotReplaced) {
  const Map info = safe_debug_info(
      kClass, Map{{"traceback", "OSError: cannot open /home/alice/private/clip.mp4"}}, kSafe);
  const std::string& traceback = info.at("traceback").as_string();
  EXPECT_EQ(traceback.find("/home/alice"), std::string::npos);
  EXPECT_NE(traceback.find("OSError: cannot open"), std::string::npos);
}

TEST(SafeDebugInfoTest, OrdersEntriesAndSharesNothingWithTheCandidate) {
  // Keys are given in scrambled order, with "fps" as an integer, to show that output order and
  // kinds come from safe_debug_info, not from the candidate.
  const Map candidate{
      {"media_profiles", List{Map{{"item_index", 0}, {"width", 640}}}},
      {"fps", 25},
      {"status_code", 500},
      {"size_bytes", 10},
      {"mime_type_source", "detected"},
      {"mime_type", "image/png"},
      {"parameter", "fps"},
      {"component", "Sampler"},
      {"input_kind", "path"},
      {"backend", "ffmpeg"},
      {"source_kind", "bytes"},
      {"traceback", "ValueError: x"},
      {"stage", "decode"},
  };
  // Copy taken before the call, to detect any change to the candidate.
  const Map before = candidate;
  Map info = safe_debug_info(kClass, candidate, kSafe);
  // Required and optional keys appear in the sanitiser's fixed order, not the candidate's; the
  // absent "operation" and "modality" still appear as "unknown".
  EXPECT_EQ(keys(info),
            (std::vector<std::string>{"class_name", "error_type", "original_message", "traceback",
                                      "operation", "stage", "modality", "source_kind", "backend",
                                      "input_kind", "component", "parameter", "mime_type",
                                      "mime_type_source", "size_bytes", "status_code", "fps",
                                      "media_profiles", "media_profiles_truncated"}));
  // The integer 25 comes out as a float.
  EXPECT_TRUE(info.at("fps").is_float());
  // Editing the nested profile and clearing the list in the result must leave the candidate equal
  // to its earlier copy, showing the output holds its own nested values.
  info.at("media_profiles").as_list()[0].as_map().set("width", 1);
  info.at("media_profiles").as_list().clear();
  EXPECT_EQ(candidate, before);
}

TEST(SafeDebugInfoTest, LongClassNameIsCutOnlyAsErrorType) {
  // 130 characters, two over the error-type limit.
  const std::string name(130, 'N');
  const Map info = safe_debug_info(name, Value(), kSafe);
  EXPECT_EQ(info.at("class_name"), Value(name));
  EXPECT_EQ(info.at("error_type"), Value(name.substr(0, 128)));
}

TEST(MediaFieldsTest, HttpStatusAndMimeType) {
  struct Status {
    Value value;
    bool ok;
  };
  // Both inclusive edges pass and their neighbours fail, while a boolean, a whole float, text and
  // null are rejected whatever their value.
  const Status statuses[] = {{100, true}, {599, true}, {99, false},      {600, false},
                             {true, false}, {200.0, false}, {"200", false}, {Value(), false}};
  for (const Status& s : statuses) EXPECT_EQ(is_http_status(s.value), s.ok) << vexo::repr(s.value);

  // "a/" plus 125 characters is 127, the longest MIME type accepted.
  const std::string type_127 = "a/" + std::string(125, 'b');
  struct Mime {
    Value value;
    std::optional<std::string> expected;
  };
  const Mime mimes[] = {
      {"IMAGE/PNG; charset=x", "image/png"},
      {"  video/mp4  ", "video/mp4"},
      {"application/vnd.a+json", "application/vnd.a+json"},
      {"video/ mp4", std::nullopt},
      {"image/*", std::nullopt},
      {"a/b/c", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {vexo::Bytes("image/png"), std::nullopt},
      {7, std::nullopt},
      {type_127, type_127},
      {type_127 + "b", std::nullopt},
  };
  for (const Mime& m : mimes) EXPECT_EQ(_safe_mime_type(m.value), m.expected) << vexo::repr(m.value);
}

TEST(MediaFieldsTest, RichFieldsKeepExactKindsWithinBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* key;
    Value value;
    Value expected;  // null: dropped
  };
  // Each case feeds one key alone, so an empty output means that value was dropped.
  const Case cases[] = {
      {"width", 0, Value()},
      {"width", 100001, Value()},
      {"width", 100000, 100000},
      {"width", 640.0, Value()},
      {"height", 480, 480},
      {"sample_rate_hz", 768001, Value()},
      {"channels", true, Value()},
      {"channels", 2, 2},
      {"duration_seconds", 12, 12.0},
      {"duration_seconds", 0, Value()},
      {"duration_seconds", -1.5, Value()},
      {"duration_seconds", nan, Value()},
      {"duration_seconds", inf, Value()},
      {"fps", 1000, 1000.0},
      {"fps", 1000.5, Value()},
      {"video_codec", "h264", "h264"},
      {"audio_codec", std::string(65, 'a'), Value()},
      {"container_format", "mov,mp4", "mov,mp4"},
      {"container_format", "mp 4", Value()},
      {"video_codec", "a/b", Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + vexo::repr(c.value));
    const Map out = _safe_rich_media_fields(Map{{c.key, c.value}});
    if (c.expected.is_null()) {
      EXPECT_TRUE(out.empty());
    } else {
      ASSERT_TRUE(out.contains(c.key));
      // The kind is checked apart from equality, pinning that durations and rates come out as
      // floats while dimensions stay integers.
      EXPECT_EQ(out.at(c.key).kind(), c.expected.kind());
      EXPECT_EQ(out.at(c.key), c.expected);
    }
  }
}

TEST(MediaFieldsTest, ProfilesAreBoundedAndTruncationIsReported) {
  // An entry with a valid index and MIME type, so every copy yields a profile.
  const Value valid = Map{{"item_index", 1}, {"mime_type", "video/mp4"}};
  auto repeated = [](const Value& entry, std::size_t n) { return List(n, entry); };
  struct Case {
    const char* name;
    Value value;
    Value truncated;
    std::size_t profiles;  // 0: empty result
    bool flag;
  };
  // Eight entries with item_index -1 yield nothing, and the valid ninth is past the cap, so the
  // result is empty: the cap limits entries examined, not profiles kept.
  List eight_unusable_then_valid = repeated(Map{{"item_index", -1}}, 8);
  eight_unusable_then_valid.push_back(valid);
  // Nine valid entries give eight profiles flagged true. The caller's flag counts only as the
  // boolean true, so 1 leaves it false.
  const Case cases[] = {
      {"empty list", List{}, Value(), 0, false},
      {"map instead of list", Map{{"item_index", 0}}, Value(), 0, false},
      {"nine non-mappings", repeated(5, 9), Value(), 0, false},
      {"nine valid", repeated(valid, 9), Value(), 8, true},
      {"three valid, flag true", repeated(valid, 3), true, 3, true},
      {"three valid, flag 1", repeated(valid, 3), 1, 3, false},
      {"ninth entry never examined", eight_unusable_then_valid, Value(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Map out = _safe_media_profiles(c.value, c.truncated);
    if (c.profiles == 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    EXPECT_EQ(keys(out), (std::vector<std::string>{"media_profiles", "media_profiles_truncated"}));
    EXPECT_EQ(out.at("media_profiles").as_list().size(), c.profiles);
    EXPECT_EQ(out.at("media_profiles_truncated"), Value(c.flag));
  }

  // The first entry keeps only its index. The second is dropped, since "nope" fails as a MIME type
  // (so its source goes too) and width 0 is out of range. The third keeps its lower-cased type and
  // its fields.
  const Map one = _safe_media_profiles(
      List{Map{{"item_index", 0}},
           Map{{"mime_type_source", "detected"}, {"mime_type", "nope"}, {"width", 0}},
           Map{{"modality", "unknown"}, {"size_bytes", 3}, {"mime_type", "AUDIO/WAV"},
               {"mime_type_source", "detected"}, {"duration_seconds", 2}}},
      Value());
  const List& profiles = one.at("media_profiles").as_list();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0], Value(Map{{"item_index", 0}}));
  // Key order follows _safe_media_profiles: mime_type, mime_type_source, modality, size_bytes,
  // then rich fields.
  EXPECT_EQ(keys(profiles[1].as_map()),
            (std::vector<std::string>{"mime_type", "mime_type_source", "modality", "size_bytes",
                                      "duration_seconds"}));
}

vexo::records::ValidationIssue issue(vexo::List loc, std::string type) {
  // Each issue carries a message and an input value that must never appear in any summary.
  return {.type = std::move(type), .loc = std::move(loc), .msg = "m", .input = "secret input"};
}

TEST(ExceptionDiagnosticsTest, SummarisesValidationIssuesWithoutInputs) {
  const std::string long_name(65, 'n');
  struct Case {
    const char* name;
    std::vector<vexo::records::ValidationIssue> issues;
    std::string message;
  };
  // Seven identical issues: five are shown and 7 - 5 = 2 reported as omitted.
  std::vector<vexo::records::ValidationIssue> seven(7, issue({"a"}, "missing"));
  // "Value_Error" fails the lower-case pattern and an empty type fails the length test, so those
  // issues are skipped and counted as omitted.
  const Case cases[] = {
      {"one issue", {issue({"options", "fps"}, "extra_forbidden")},
       "Validation issues: options.fps: extra_forbidden"},
      {"paths",
       {issue({"windows", 1, "start"}, "missing"), issue({0, "name"}, "missing"),
        issue({}, "model_type")},
       "Validation issues: windows[1].start: missing; [0].name: missing; input: model_type"},
      {"unsafe parts dropped",
       {issue({"has space", -1, true, "kept", long_name, 2}, "missing"),
        issue({"has space", "first"}, "missing")},
       "Validation issues: kept[2]: missing; first: missing"},
      {"more than five", seven,
       "Validation issues: a: missing; a: missing; a: missing; a: missing; a: missing; 2 "
       "additional issue(s) omitted"},
      {"unsafe type skipped",
       {issue({"a"}, "missing"), issue({"b"}, "Value_Error"), issue({"c"}, "missing")},
       "Validation issues: a: missing; c: missing; 1 additional issue(s) omitted"},
      {"every issue skipped", {issue({"a"}, "Bad"), issue({"b"}, "")},
       "Validation issues: details unavailable; 2 additional issue(s) omitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vexo::records::ValidationError error("Config", c.issues);
    const Map raised = safe_exception_diagnostics(std::make_exception_ptr(error));
    // A raised validation error gets only the two basic entries; its traceback is withheld.
    EXPECT_EQ(keys(raised), (std::vector<std::string>{"error_type", "original_message"}));
    EXPECT_EQ(raised.at("error_type"), Value("ValidationError"));
    EXPECT_EQ(raised.at("original_message"), Value(c.message));
  }
}

TEST(ExceptionDiagnosticsTest, DescribesMessagesAndRaisedChains) {
  // Unraised, with empty text: the class name fills the message and there is no traceback.
  const Map unraised = safe_exception_diagnostics(std::runtime_error(""));
  EXPECT_EQ(unraised, (Map{{"error_type", "runtime_error"}, {"original_message", "runtime_error"}}));

  vexo_core::ValueError outer("bad option");
  outer.set_cause(std::make_exception_ptr(std::out_of_range("index 9")));
  const Map raised = safe_exception_diagnostics(std::make_exception_ptr(outer));
  EXPECT_EQ(raised.at("original_message"), Value("bad option"));
  // Cause first, then the link text, then the outer error, which is last.
  EXPECT_EQ(raised.at("traceback"),
            Value("out_of_range: index 9\n\nThe above exception was the direct cause of the "
                  "following exception:\n\nValueError: bad option"));

  // A non-std payload yields only a type name.
  const Map foreign = safe_exception_diagnostics(std::make_exception_ptr(42));
  EXPECT_EQ(foreign.at("error_type"), Value("UnknownError"));

  const std::string long_text(2500, 'x');
  const Map cut = safe_exception_diagnostics(std::runtime_error(long_text));
  // 2500 characters come back as the first 2000 plus the truncation marker.
  EXPECT_EQ(cut.at("original_message"), Value(std::string(2000, 'x') + "…[TRUNCATED]"));
}

TEST(ExceptionDiagnosticsTest, ValidationCauseIsSummarisedInsideATraceback) {
  vexo_core::RuntimeError outer("build failed");
  // A validation error as the cause is rendered in the traceback by its issue summary, so its
  // input value does not appear.
  outer.set_cause(std::make_exception_ptr(
      vexo::records::ValidationError("Config", {issue({"fps"}, "extra_forbidden")})));
  const std::string traceback =
      safe_exception_diagnostics(std::make_exception_ptr(outer)).at("traceback").as_string();
  EXPECT_NE(traceback.find("ValidationError: Validation issues: fps: extra_forbidden"),
            std::string::npos);
  EXPECT_EQ(traceback.find("secret input"), std::string::npos);
}

// The diagnostics store a lower-level message redacted; sanitising them again
// keeps that message instead of putting the public one in its place.
TEST(ExceptionDiagnosticsTest, ARedactedMessageSurvivesSanitising) {
  // A token-shaped string that must be absent from every redacted message.
  const std::string key = "sk-live-" + std::string(24, 'k');
  // The key appears in a header, a query parameter, a credentials URL followed by a header line,
  // and straddling the 2000-character cut; the JSON case carries a header value instead.
  const std::string messages[] = {
      "Authorization: Bearer " + key + " failed",
      "GET https://api.example/v1?token=" + key + " answered 401",
      R"({"headers": {"authorization": "Basic dXNlcjpw"}}, retry)",
      "https://user:pw@host.example/a failed\nAuthorization:token=" + key,
      std::string(1990, 'a') + " api_key=" + key + " " + std::string(1000, 'b'),
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message.substr(0, 60));
    const Map described = exception_debug_info(std::runtime_error(message));
    const Value& redacted = described.at("original_message");
    EXPECT_EQ(redacted.as_string().find(key), std::string::npos);
    // Sanitising the described map again keeps the redacted message rather than swapping in kSafe,
    // which needs redaction to leave its own output unchanged.
    EXPECT_EQ(safe_debug_info(kClass, described, kSafe).at("original_message"), redacted);
  }
}

TEST(ExceptionDiagnosticsTest, ContextIsAddedAndMergedIntoCoreErrors) {
  const Map info = exception_debug_info(
      std::runtime_error("boom"),
      {{"stage", "decode"}, {"operation", "media_toolkit.process"}, {"original_message", "own"}});
  // The context's "original_message" replaces the computed one in place, and new context keys
  // follow in the order given.
  EXPECT_EQ(info, (Map{{"error_type", "runtime_error"},
                       {"original_message", "own"},
                       {"stage", "decode"},
                       {"operation", "media_toolkit.process"}}));

  vexo_core::BaseError fresh("core failure");
  add_multimodal_debug_context(fresh, {{"stage", "route"}});
  // With no stored debug_info, the result comes from describe alone: the class name, the message
  // and a one-line traceback, since the error has no cause.
  EXPECT_EQ(fresh.debug_info.at("class_name"), Value("BaseError"));
  EXPECT_EQ(fresh.debug_info.at("original_message"), Value("core failure"));
  EXPECT_EQ(fresh.debug_info.at("stage"), Value("route"));
  EXPECT_EQ(fresh.debug_info.at("traceback"), Value("BaseError: core failure"));

  vexo_core::BaseError known("core failure");
  known.debug_info = Map{{"operation", "modality_converter.build"}, {"component", "Builder"},
                         {"prompt", "drop me"}};
  add_multimodal_debug_context(known, {{"operation", "media_toolkit.build"}});
  // Context overrides the stored operation, the stored label survives, the foreign "prompt" is
  // dropped, and the error's own message is unchanged.
  EXPECT_EQ(known.debug_info.at("operation"), Value("media_toolkit.build"));
  EXPECT_EQ(known.debug_info.at("component"), Value("Builder"));
  EXPECT_FALSE(known.debug_info.contains("prompt"));
  EXPECT_EQ(known.message(), "core failure");
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
