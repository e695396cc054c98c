// The structured caption formatter: YAML and JSON answers, bare or fenced,
// and its refusals.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/output_formatter.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::MediaOperationConfigError;
using exceptions::MediaResultOperationError;
using exceptions::MediaUnexpectedOperationError;

// In the first case, bare YAML values stay text (MK9 and None remain strings) and nesting stays a
// map. In the second, a fenced JSON block is found among prose and its number is read as an
// integer. In the third, only the first fenced block counts, so b is lost. In every case the
// result text is the whole answer, prose and fences included.
TEST(StructuredFormatter, ReturnsTheParsedMappingAndTheTextUnchanged) {
  const struct {
    std::string answer;
    vexo::Map captions;
  } cases[] = {
      {"image_type: Machine Part\ntechnical_info:\n  machine_model: MK9\n  defect_type: None\n",
       {{"image_type", "Machine Part"},
        {"technical_info", vexo::Map{{"machine_model", "MK9"}, {"defect_type", "None"}}}}},
      {"Here it is:\n```json\n{\"title\": \"Pump\", \"count\": 2}\n```\nDone.",
       {{"title", "Pump"}, {"count", 2}}},
      {"```yaml\na: 1\n```\n```yaml\nb: 2\n```", {{"a", 1}}},
  };
  const StructuredCaptionOutputFormatter formatter;
  for (const auto& c : cases) {
    const schema::TextResult r = formatter.format(c.answer);
    EXPECT_EQ(r.result, c.answer);
    EXPECT_EQ(r.tag, "structured_caption");
    const auto meta = r.metadata_as<schema::CaptionResult>();
    ASSERT_TRUE(meta);
    EXPECT_EQ(std::get<vexo::Map>(meta->captions), c.captions) << c.answer;
  }
}

// A list, a sentence, a bare number, empty or blank text, an empty object and unreadable YAML all
// give the same public message and the same ValueError text, so the message cannot tell them
// apart.
TEST(StructuredFormatter, RefusesAnswersWithoutANonEmptyMapping) {
  const StructuredCaptionOutputFormatter formatter;
  for (const std::string answer :
       {"- a\n- b", "a plain sentence without a colon", "42", "", "   ", "{}", "{a: [1"}) {
    try {
      formatter.format(answer);
      ADD_FAILURE() << answer;
    } catch (const MediaResultOperationError& e) {
      EXPECT_STREQ(e.what(),
                   "The structured caption formatting result is missing or has an unexpected "
                   "format. Ask the LM to return a non-empty YAML or JSON object with structured "
                   "caption fields.");
      EXPECT_EQ(vexo_core::exception_message(e.cause()),
                "structured caption output must be a non-empty YAML or JSON object.");
    }
  }
}

// No option is allowed, so even caption_key, which the free-text formatter accepts, is refused,
// and the supported list reads "none".
TEST(StructuredFormatter, RefusesAnyOptionAndNonTextResults) {
  const StructuredCaptionOutputFormatter formatter;
  try {
    formatter.format("a: 1", {{"caption_key", "captions"}});
    FAIL();
  } catch (const MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Structured caption formatter requires supported formatter options. Remove "
                 "unsupported option(s): caption_key. Supported options: none.");
  }
  try {
    // A non-text result passed with an unknown option fails on the text, which shows that the text
    // check runs first.
    formatter.format(vexo::Value(), {{"caption_key", "captions"}});
    FAIL();
  } catch (const MediaResultOperationError& e) {
    EXPECT_NE(std::string(e.what()).find("Structured caption formatter formatting"),
              std::string::npos);
  }
}

class FailingParser : public StructuredCaptionOutputFormatter {
 public:
  // Keeps the callable that runs in place of the parser.
  explicit FailingParser(std::function<void()> fail) : fail_(std::move(fail)) {}

 protected:
  // The return is reached only if fail_ returns normally; its empty map would then be refused as
  // an empty answer.
  vexo::Map _read_structured_caption(std::string_view) const override {
    fail_();
    return {};
  }

 private:
  std::function<void()> fail_;
};

TEST(StructuredFormatter, TranslatesParserFailuresByKind) {
  const auto library_error =
      std::make_exception_ptr(exceptions::MediaOperationFailedError({.task = "yaml"}));
  try {
    // The library error comes out as the same object, with the component added to its diagnostics.
    FailingParser([&] { std::rethrow_exception(library_error); }).format("a: 1");
    FAIL();
  } catch (const exceptions::MediaOperationFailedError& e) {
    EXPECT_EQ(&e, vexo_core::std_exception(library_error));
    EXPECT_EQ(e.debug_info.at("component"), vexo::Value("Structured caption formatter"));
  }
  EXPECT_THROW(FailingParser([] {
                 // A validation error from the parser becomes the result error.
                 throw vexo::records::ValidationError("X", {{.type = "missing", .loc = {"a"}}});
               }).format("a: 1"),
               MediaResultOperationError);
  // Unlike the free-text formatter, a plain value error is unexpected here.
  try {
    FailingParser([] { throw vexo_core::ValueError("bad"); }).format("a: 1");
    FAIL();
  } catch (const MediaUnexpectedOperationError& e) {
    EXPECT_STREQ(e.what(),
                 "The Structured caption formatter operation failed with ValueError: the "
                 "structured caption parser failed unexpectedly. Check the structured caption "
                 "output and formatter configuration, then retry. Contact the application owner "
                 "if it persists.");
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
