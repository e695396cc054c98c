// The free-text caption formatter: caption answers, cleaning, and every
// refusal with its cause.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::MediaOperationConfigError;
using exceptions::MediaResultOperationError;
using exceptions::MediaUnexpectedOperationError;
using Strings = std::vector<std::string>;

// Each case gives the model answer, the options and the expected cleaned list, and the expected
// result text is derived from that list. Trimming also removes non-breaking spaces, as the fourth
// case shows. Repeats are found after trimming and by exact case, so "a cat" and "A cat" both
// stay, and the first occurrence keeps its place. Other members of the object are ignored, and
// caption_key selects another member even when "captions" is also present.
TEST(FreeTextFormatter, CleansTheCaptionListAndJoinsItByLineFeeds) {
  const struct {
    std::string answer;
    vexo::Kwargs options;
    Strings captions;
  } cases[] = {
      {R"({"captions": ["  A cat  ", "A cat", "", "   ", "A dog"]})", {}, {"A cat", "A dog"}},
      {R"({"captions": []})", {}, {}},
      {R"({"captions": ["", "  "]})", {}, {}},
      {R"({"captions": ["a cat", "A cat", "\u00a0\u00a0"]})", {}, {"a cat", "A cat"}},
      {R"({"other": 1, "captions": ["x"], "more": {"y": 2}})", {}, {"x"}},
      {R"({"captions": ["no"], "result": ["yes"]})", {{"caption_key", "result"}}, {"yes"}},
      // Malformed JSON of the kind models write is repaired.
      {"Sure!\n```json\n{'captions': ['one', 'two',],}\n```", {}, {"one", "two"}},
  };
  // format() is const, so one formatter serves every case.
  const FreeTextCaptionOutputFormatter formatter;
  for (const auto& c : cases) {
    const schema::TextResult r = formatter.format(c.answer, c.options);
    EXPECT_EQ(r.tag, "captions");
    std::string joined;
    // Joins the expected list by line feeds with no trailing one: {"A cat", "A dog"} gives "A
    // cat\nA dog", and an empty list gives the empty text.
    for (const auto& caption : c.captions) joined += (joined.empty() ? "" : "\n") + caption;
    EXPECT_EQ(r.result, joined) << c.answer;
    // The metadata must read back as a CaptionResult whose captions hold the cleaned list as
    // strings; the ASSERT stops the case before a failed read is used.
    const auto meta = r.metadata_as<schema::CaptionResult>();
    ASSERT_TRUE(meta);
    EXPECT_EQ(std::get<Strings>(meta->captions), c.captions) << c.answer;
    // The count stays 5 in every case, whatever the length of the cleaned list.
    EXPECT_EQ(meta->number_of_captions, 5);
  }
}

// Each case checks the public message, the type name and text of the kept cause, and the component
// in the diagnostics. The public messages quote only the configured key and never the answer; the
// cause carries the detail, such as which JSON kind was received.
TEST(FreeTextFormatter, RefusesUnusableAnswersAndOptions) {
  const std::string generic =
      "Ask the LM to return a JSON object with the configured caption key set to a list of "
      "strings, or choose a formatter that accepts the returned output.";
  // It ends in a space so that the next-step sentence appended to it reads as a second sentence.
  const std::string unusable =
      "The free text caption formatting result is missing or has an unexpected format. ";
  const std::string missing_key =
      unusable +
      "Ask the LM to include the 'captions' field as a list of caption strings, or configure "
      "caption_key to match the returned JSON field.";
  const std::string not_a_list =
      unusable +
      "Ask the LM to return a JSON object with 'captions' set to a list of caption strings, or "
      "choose a formatter for the returned output.";
  const std::string bad_key =
      "Free text caption formatter requires caption_key as a non-empty string. Pass caption_key "
      "as the non-empty JSON key that contains the caption list.";
  // A key of another type, or a null one, gives a TypeError cause, while an empty or blank string
  // gives a ValueError cause. " captions " is not blank, so it passes the check, is then looked up
  // untrimmed, and is missed.
  const struct {
    vexo::Value answer;
    vexo::Kwargs options;
    std::string message;
    std::string cause_type;
    std::string cause;
  } cases[] = {
      {"[1]", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received array."},
      {"\"text\"", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received string."},
      {"3", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received integer."},
      {"1.5", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received floating-point number."},
      {"true", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received boolean."},
      {"null", {}, unusable + generic, "TypeError",
       "expected a JSON object for caption output, received null."},
      {R"({"Captions": ["a"]})", {}, missing_key, "KeyError",
       "JSON output does not contain the configured caption_key 'captions'."},
      {R"({"captions": ["a"]})", {{"caption_key", " captions "}},
       unusable + "Ask the LM to include the ' captions ' field as a list of caption strings, or "
                  "configure caption_key to match the returned JSON field.",
       "KeyError", "JSON output does not contain the configured caption_key ' captions '."},
      {R"({"captions": "a cat"})", {}, not_a_list, "TypeError",
       "JSON field 'captions' must contain a list of strings."},
      {R"({"captions": null})", {}, not_a_list, "TypeError",
       "JSON field 'captions' must contain a list of strings."},
      {R"({"captions": {"a": "b"}})", {}, not_a_list, "TypeError",
       "JSON field 'captions' must contain a list of strings."},
      {R"({"captions": ["a", 2, "b"]})", {}, not_a_list, "TypeError",
       "JSON field 'captions' must contain a list of strings."},
      {"{}", {{"caption_key", ""}}, bad_key, "ValueError", "caption_key must be a non-empty string."},
      {"{}", {{"caption_key", " \t"}}, bad_key, "ValueError",
       "caption_key must be a non-empty string."},
      {"{}", {{"caption_key", 3}}, bad_key, "TypeError", "caption_key must be a non-empty string."},
      {"{}", {{"caption_key", vexo::Value()}}, bad_key, "TypeError",
       "caption_key must be a non-empty string."},
      // The option check comes before the key check...
      {"{}", {{"caption_key", ""}, {"zeta", 1}, {"Alpha", 2}},
       "Free text caption formatter requires supported formatter options. Remove unsupported "
       "option(s): Alpha, zeta. Supported options: caption_key.",
       "TypeError", "Unsupported formatter option(s): Alpha, zeta."},
      // ...and the result-text check before both.
      {vexo::Value(vexo::Bytes("{}")), {{"zeta", 1}},
       "The Free text caption formatter formatting result is missing or has an unexpected "
       "format. Check that the LM response contains text before passing it to the caption "
       "formatter.",
       "TypeError", "formatter result must be str, received bytes."},
  };
  // The last two cases fix the order of the checks: the result must be text first, then no unknown
  // option may be passed, and only then is caption_key checked. Unknown options are reported in
  // sorted order, so zeta and Alpha give "Alpha, zeta".
  const FreeTextCaptionOutputFormatter formatter;
  for (const auto& c : cases) {
    try {
      formatter.format(c.answer, c.options);
      ADD_FAILURE() << c.message;
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), c.cause_type) << c.message;
      EXPECT_EQ(vexo_core::exception_message(e.cause()), c.cause) << c.message;
      EXPECT_EQ(e.debug_info.at("component"), vexo::Value("Free text caption formatter"));
    }
  }
}

// A formatter whose JSON reader fails as the test says.
class FailingReader : public FreeTextCaptionOutputFormatter {
 public:
  // Keeps the callable that _read_json runs in place of reading JSON.
  explicit FailingReader(std::function<void()> fail) : fail_(std::move(fail)) {}

 protected:
  // Ignores the text; the return below is reached only if fail_ returns without throwing.
  vexo::Value _read_json(std::string_view) const override {
    fail_();
    return {};
  }

 private:
  std::function<void()> fail_;
};

// Drives each kind of reader failure through format() and checks what comes out.
TEST(FreeTextFormatter, TranslatesReaderFailuresByKind) {
  // A library error passes as the same object with the result context.
  const auto library_error = std::make_exception_ptr(
      MediaResultOperationError({.task = "json", .debug_info = vexo::Map{{"stage", "decode"}}}));
  try {
    FailingReader([&] { std::rethrow_exception(library_error); }).format("{}");
    FAIL();
  } catch (const MediaResultOperationError& e) {
    // Address identity shows the library error is rethrown as the same object. Its stage "decode"
    // is replaced by "result", and the component is added.
    EXPECT_EQ(&e, vexo_core::std_exception(library_error));
    EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("result"));
    EXPECT_EQ(e.debug_info.at("component"), vexo::Value("Free text caption formatter"));
  }

  try {
    FailingReader([] {
      // The location "captions" of the validation error reappears in the public message as an
      // invalid output field.
      throw vexo::records::ValidationError("X", {{.type = "missing", .loc = {"captions"}}});
    }).format("{}");
    FAIL();
  } catch (const MediaResultOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("Free text caption formatter output validation"),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Invalid output field(s): captions."),
              std::string::npos);
  }

  try {
    // A plain value error becomes a result error that keeps the ValueError as its cause.
    FailingReader([] { throw vexo_core::ValueError("bad"); }).format("{}");
    FAIL();
  } catch (const MediaResultOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("free text caption formatting"), std::string::npos);
    EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "ValueError");
  }

  try {
    // Other core errors become the unexpected-operation error, whose message names the cause's
    // type and the reader step but not its text "boom".
    FailingReader([] { throw vexo_core::RuntimeError("boom"); }).format("{}");
    FAIL();
  } catch (const MediaUnexpectedOperationError& e) {
    EXPECT_EQ(e.what(),
              std::string("The Free text caption formatter operation failed with RuntimeError: "
                          "the JSON repair parser failed unexpectedly. Check the caption output "
                          "format and formatter configuration, then retry. Contact the "
                          "application owner if it persists."));
  }

  // A std::system_error is not translated and leaves format() as a std::system_error.
  EXPECT_THROW(FailingReader([] {
                 throw std::system_error(std::make_error_code(std::errc::operation_canceled));
               }).format("{}"),
               std::system_error);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
