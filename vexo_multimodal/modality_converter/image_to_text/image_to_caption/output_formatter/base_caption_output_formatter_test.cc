// The shared steps of the caption output formatters: result-text check,
// option check, record building and validation-error translation.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::MediaOperationConfigError;
using exceptions::MediaResultOperationError;

// Makes the protected steps callable.
class Probe : public BaseCaptionOutputFormatter {
 public:
  // "Probe" is the name used for both the logger and the handle.
  Probe() : BaseCaptionOutputFormatter("Probe") {}
  // This stub exists only to make the class concrete; the tests call the static steps directly.
  schema::TextResult format(const vexo::Value&, const vexo::Kwargs&) const override {
    return {};
  }
  using BaseCaptionOutputFormatter::_build_text_result;
  using BaseCaptionOutputFormatter::_result_validation_error;
  using BaseCaptionOutputFormatter::_validate_result_text;
  using BaseCaptionOutputFormatter::_validate_supported_options;
};

// Returns the message of the chained cause, which holds the wording that the public message leaves
// out.
std::string cause_text(const vexo_core::Exception& e) {
  return vexo_core::exception_message(e.cause());
}

TEST(ValidateResultText, TextPassesUnchangedAndOtherValuesAreRefused) {
  // Empty and padded text come back unchanged, so there is no trimming or blank check.
  EXPECT_EQ(Probe::_validate_result_text(vexo::Value(""), "X"), "");
  EXPECT_EQ(Probe::_validate_result_text(vexo::Value("  a "), "X"), "  a ");

  // Each case pairs a value that is not text with the type name expected in the cause message.
  const struct {
    vexo::Value result;
    std::string type;
  } cases[] = {{vexo::Value(), "NoneType"},
               {vexo::Value(vexo::Bytes("ab")), "bytes"},
               {vexo::Value(vexo::Map{{"a", 1}}), "dict"}};
  for (const auto& c : cases) {
    try {
      Probe::_validate_result_text(c.result, "Free text caption formatter");
      // This line is reached only if nothing was thrown; the type name identifies the failing
      // case.
      ADD_FAILURE() << c.type;
    } catch (const MediaResultOperationError& e) {
      // The public message is the same for every rejected type, because the type appears only in
      // the cause.
      EXPECT_STREQ(e.what(),
                   "The Free text caption formatter formatting result is missing or has an "
                   "unexpected format. Check that the LM response contains text before passing "
                   "it to the caption formatter.");
      EXPECT_EQ(cause_text(e), "formatter result must be str, received " + c.type + ".");
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "TypeError");
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("result"));
      EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("other"));
      EXPECT_EQ(e.debug_info.at("component"), vexo::Value("Free text caption formatter"));
    }
  }
}

TEST(ValidateSupportedOptions, NamesUnsupportedAndSupportedOptionsInCodeOrder) {
  // Empty options pass even when names are supported. A supported name with a null value passes
  // too, because values are never checked.
  EXPECT_NO_THROW(Probe::_validate_supported_options({}, {"caption_key"}, "X"));
  EXPECT_NO_THROW(Probe::_validate_supported_options({{"caption_key", vexo::Value()}},
                                                     {"caption_key"}, "X"));

  // The second case checks the ordering ("Beta" before "alpha") and that a supported name mixed in
  // is not listed. The third case shows an empty supported set printed as "none".
  const struct {
    vexo::Kwargs options;
    std::set<std::string> supported;
    std::string message;
  } cases[] = {
      {{{"language", "en"}},
       {"caption_key"},
       "Free text caption formatter requires supported formatter options. Remove unsupported "
       "option(s): language. Supported options: caption_key."},
      {{{"zeta", 1}, {"alpha", 2}, {"Beta", 3}, {"caption_key", "c"}},
       {"caption_key"},
       "Free text caption formatter requires supported formatter options. Remove unsupported "
       "option(s): Beta, alpha, zeta. Supported options: caption_key."},
      {{{"strict", true}},
       {},
       "Free text caption formatter requires supported formatter options. Remove unsupported "
       "option(s): strict. Supported options: none."},
  };
  for (const auto& c : cases) {
    try {
      Probe::_validate_supported_options(c.options, c.supported, "Free text caption formatter");
      ADD_FAILURE() << c.message;
    } catch (const MediaOperationConfigError& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("configure"));
      EXPECT_EQ(e.debug_info.at("parameter"), vexo::Value("supported formatter options"));
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "TypeError");
      // rfind with position 0 is a prefix check on the cause text.
      EXPECT_EQ(cause_text(e).rfind("Unsupported formatter option(s): ", 0), 0u);
    }
  }
}

TEST(BuildTextResult, WrapsCaptionsInACaptionResultWithDefaultOptions) {
  const schema::TextResult r =
      Probe::_build_text_result("a\nb", "captions", vexo::List{"a", "b"}, "X");
  EXPECT_EQ(r.result, "a\nb");
  EXPECT_EQ(r.tag, "captions");
  const auto meta = r.metadata_as<schema::CaptionResult>();
  ASSERT_TRUE(meta);
  EXPECT_EQ(std::get<std::vector<std::string>>(meta->captions),
            (std::vector<std::string>{"a", "b"}));
  // "Indonesian" and the empty multimodal_context are CaptionResult defaults, since
  // _build_text_result passes only captions.
  EXPECT_EQ(meta->language, "Indonesian");
  EXPECT_TRUE(meta->multimodal_context.empty());
}

TEST(BuildTextResult, RejectedCaptionsBecomeTheOutputValidationError) {
  try {
    // The integer 3 in the caption list makes CaptionResult reject the captions.
    Probe::_build_text_result("x", "captions", vexo::List{"a", 3}, "Structured caption formatter");
    FAIL();
  } catch (const MediaResultOperationError& e) {
    const std::string message = e.what();
    // This is a prefix check, because the message goes on past "captions" with the path and the
    // debug_info hint.
    EXPECT_EQ(message.rfind("The Structured caption formatter output validation result is "
                            "missing or has an unexpected format. Correct the formatted caption "
                            "output and retry. Invalid output field(s): captions",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find(" See debug_info.original_message for sanitized validation details."),
              std::string::npos);
    // The cause is the validation error itself, not a wrapper around it.
    EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "ValidationError");
    EXPECT_EQ(e.debug_info.at("original_message").as_string().rfind("Validation issues: ", 0),
              0u);
  }
}

TEST(ResultValidationError, ListsDistinctSortedPathsAndReturnsWithoutRaising) {
  using vexo::records::ValidationError;
  using vexo::records::ValidationIssue;
  // The first case has only an empty loc, so no field detail appears. The second case has a
  // duplicate path, a capitalised path sorted first, and a skipped empty loc.
  const struct {
    std::vector<ValidationIssue> issues;
    std::string next_step;
  } cases[] = {
      {{{.type = "value_error", .loc = {}, .msg = "secret input"}},
       "Correct the formatted caption output and retry. See debug_info.original_message for "
       "sanitized validation details."},
      {{{.type = "string_type", .loc = {"captions", 0}, .msg = "m", .input = "leak"},
        {.type = "missing", .loc = {"captions", 0}, .msg = "m"},
        {.type = "missing", .loc = {"Result"}, .msg = "m"},
        {.type = "missing", .loc = {}, .msg = "m"}},
       "Correct the formatted caption output and retry. Invalid output field(s): Result, "
       "captions.0. See debug_info.original_message for sanitized validation details."},
  };
  for (const auto& c : cases) {
    const ValidationError error("CaptionResult", c.issues);
    const MediaResultOperationError e = Probe::_result_validation_error(error, "X");
    EXPECT_EQ(e.what(), "The X output validation result is missing or has an unexpected "
                        "format. " + c.next_step);
    // The input value "leak" must never reach the public message.
    EXPECT_EQ(std::string(e.what()).find("leak"), std::string::npos);
    EXPECT_EQ(e.debug_info.at("component"), vexo::Value("X"));
  }
}

TEST(FormatterHandle, RoundTripsThroughAValue) {
  auto formatter = std::make_shared<Probe>();
  const vexo::Value v = BaseCaptionOutputFormatter::to_value(formatter);
  // The round trip returns the same object; a non-object value gives nullptr.
  EXPECT_EQ(BaseCaptionOutputFormatter::from_value(v).get(), formatter.get());
  EXPECT_EQ(BaseCaptionOutputFormatter::from_value(vexo::Value("x")), nullptr);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
