/*
 * Tests the processing errors through their rendered messages and their required-field checks.
 * They also check the diagnostics and subclassing of MediaOperationConfigError, including its
 * construction from a validation failure.
 */
#include "vexo_multimodal/exceptions/processing.h"

#include <gtest/gtest.h>

#include <functional>

namespace vexo_multimodal::exceptions {
namespace {

using vexo::Map;
using vexo::Value;
using vexo::records::ValidationError;

// Each case renders a message lazily, so that a constructor throwing inside one lambda shows up as
// that case's failure.
TEST(ProcessingErrorsTest, RenderMessages) {
  struct Case {
    std::function<std::string()> message;
    std::string expected;
  };
  // The cases cover all defaults, all given values, and a whitespace-only reason, which counts as
  // absent and takes the default. They also cover a reason ending in a period; the template does
  // not trim that period, so the message ends in "stopped..".
  const Case cases[] = {
      {[] { return MediaOperationFailedError().message(); },
       "The media operation failed: the cause is unknown. Check the media input and processing "
       "options, then try again."},
      {[] { return MediaResultOperationError().message(); },
       "The media operation result is missing or has an unexpected format. Check the selected "
       "service or backend output, then try again."},
      {[] {
         // With every field given, no default is used, and the fields fill the template in the
         // order task, reason, next_step.
         return MediaOperationFailedError({.task = "frame extraction",
                                           .reason = "the decoder produced no frames",
                                           .next_step = "Check the video file and try again."})
             .message();
       },
       "The frame extraction operation failed: the decoder produced no frames. Check the video "
       "file and try again."},
      {[] {
         // This class takes no reason, so only task and next_step change the message.
         return MediaResultOperationError(
                    {.task = "segmentation",
                     .next_step = "Check that the backend returns segment metadata."})
             .message();
       },
       "The segmentation result is missing or has an unexpected format. Check that the backend "
       "returns segment metadata."},
      {[] {
         // The timeout template adds "due to timeout" before the reason; the timeout error has no
         // defaults to fall back on.
         return MediaOperationTimeoutError({.task = "frame extraction",
                                            .reason = "decoding exceeded 30 seconds",
                                            .next_step = "Try a shorter video."})
             .message();
       },
       "The frame extraction operation failed due to timeout: decoding exceeded 30 seconds. Try a "
       "shorter video."},
      {[] { return MediaOperationFailedError({.reason = "   "}).message(); },
       "The media operation failed: the cause is unknown. Check the media input and processing "
       "options, then try again."},
      {[] { return MediaOperationFailedError({.reason = "it stopped."}).message(); },
       "The media operation failed: it stopped.. Check the media input and processing options, "
       "then try again."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message(), c.expected);
}

// Returns the text of a plain ValueError thrown by build. It returns "library error" if the caught
// error is also a BaseError, and "no error" if nothing is thrown. This tells a field check apart
// from the library's own config errors, which also derive from ValueError.
std::string value_error_text(const std::function<void()>& build) {
  try {
    build();
  } catch (const vexo_core::ValueError& e) {
    // MediaOperationConfigError derives from ValueError too, so this cast keeps such an error from
    // passing as a field check.
    if (dynamic_cast<const vexo_core::BaseError*>(&e)) return "library error";
    return e.message();
  }
  return "no error";
}

// Required fields are checked in declaration order, and the first blank one is named.
TEST(ProcessingErrorsTest, RequiredFieldsAreNamedInOrder) {
  EXPECT_EQ(value_error_text([] {
              // task and reason are set, so next_step is the first blank field.
              MediaOperationTimeoutError({.task = "t", .reason = "r", .next_step = ""});
            }),
            "next_step must have a non-empty value.");
  EXPECT_EQ(value_error_text([] {
              // component is only a space, yet it is reported before the empty parameter;
              // whitespace counts as empty, and component comes first.
              MediaOperationConfigError({.component = " ", .parameter = "", .next_step = "n"});
            }),
            "component must have a non-empty value.");
}

TEST(MediaOperationConfigErrorTest, RecordsComponentAndParameter) {
  // The caller's "component" is set on purpose, to show that the error's own value replaces it in
  // debug_info.
  const Map caller{{"component", "Caller"}, {"stage", "validate"}};
  const MediaOperationConfigError error(
      {.component = "Frame extraction",
       .parameter = "timestamps",
       .next_step = "Pass process_config.timestamps or call set_timestamps().",
       .debug_info = caller});
  EXPECT_EQ(error.message(),
            "Frame extraction requires timestamps. Pass process_config.timestamps or call "
            "set_timestamps().");
  // Both component and parameter are written into debug_info, and they win over the caller's
  // entries of those names.
  EXPECT_EQ(error.debug_info.at("component"), Value("Frame extraction"));
  EXPECT_EQ(error.debug_info.at("parameter"), Value("timestamps"));
  // Caller entries with other keys, such as "stage", are kept.
  EXPECT_EQ(error.debug_info.at("stage"), Value("validate"));
  // The caller's map is left unchanged, because debug_info is built from a copy.
  EXPECT_EQ(caller.at("component"), Value("Caller"));
}

// Uses the protected constructor to swap in its own class info, which is the form
// from_validation_error<Self> needs in order to build a subclass.
class SamplingOptionsError : public MediaOperationConfigError {
 public:
  static constexpr ErrorClassInfo kClassInfo{"SamplingOptionsError",
                                             "VEXO-MM-OPERATION-INVALID-CONFIG",
                                             "{component} requires {parameter}. {next_step}"};
  explicit SamplingOptionsError(const Options& options)
      : MediaOperationConfigError(kClassInfo, options) {}
};

TEST(MediaOperationConfigErrorTest, FromValidationError) {
  const FromValidationErrorOptions options{.component = "Frame sampling",
                                           .subject = "process_config options",
                                           .default_parameter = "process_config"};
  // For a value_error issue, the parameter is the location ("target_fps"). The reason is
  // ctx.error, not msg, so the "Value error, " prefix never reaches the message.
  const ValidationError validator("FrameSamplingOptions",
                                  {{.type = "value_error",
                                    .loc = {"target_fps"},
                                    .msg = "Value error, target_fps must be greater than 0",
                                    .ctx = {{"error", "target_fps must be greater than 0"}}}});
  EXPECT_EQ(MediaOperationConfigError::from_validation_error(validator, options).message(),
            "Frame sampling requires target_fps. Check the process_config options: target_fps "
            "must be greater than 0.");

  // An extra_forbidden issue names no valid field, so the parameter falls back to
  // default_parameter. The reason becomes "fps is not a supported option".
  const ValidationError unknown("FrameSamplingOptions",
                                {{.type = "extra_forbidden", .loc = {"fps"}, .msg = "Extra"}});
  const SamplingOptionsError sub =
      MediaOperationConfigError::from_validation_error<SamplingOptionsError>(unknown, options);
  // type_name comes from the subclass's kClassInfo, which shows that the template built a
  // SamplingOptionsError.
  EXPECT_EQ(sub.type_name(), "SamplingOptionsError");
  EXPECT_EQ(sub.message(),
            "Frame sampling requires process_config. Check the process_config options: fps is not "
            "a supported option.");
  EXPECT_EQ(sub.debug_info.at("parameter"), Value("process_config"));
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
