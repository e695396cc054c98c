/*
 * Tests the component configuration errors and the backend-unavailable error: message rendering,
 * merging of diagnostics, checks on their options and conversion from a records ValidationError.
 * The helper value_error_text runs a construction and reports what it threw. This lets the table
 * cases compare the text of plain ValueErrors against expected strings.
 */
#include "vexo_multimodal/exceptions/configuration.h"

#include <gtest/gtest.h>

#include <functional>

#include "vexo_multimodal/exceptions/backend.h"

namespace vexo_multimodal::exceptions {
namespace {

using vexo::Map;
using vexo::Value;
using vexo::records::ValidationError;

// The catch order matters. ComponentConfigError is both a library BaseError and a
// vexo_core::ValueError, so BaseError is caught first and labelled. Only a plain ValueError's text
// comes back bare, and "no error" means the construction succeeded.
std::string value_error_text(const std::function<void()>& build) {
  try {
    build();
  } catch (const vexo_core::BaseError& e) {
    return "library error: " + e.message();
  } catch (const vexo_core::ValueError& e) {
    return e.message();
  }
  return "no error";
}

TEST(ComponentConfigErrorTest, RendersAndRecordsItsContext) {
  // The error's own "component" replaces the caller's entry while "stage" passes through; the
  // caller's map itself still reads "Other" afterwards.
  const Map caller{{"component", "Other"}, {"stage", "configure"}};
  const ComponentConfigError error({.component = "Audio transcription",
                                    .parameter = "model_name",
                                    .next_step = "Configure a supported model name and try again.",
                                    .debug_info = caller});
  EXPECT_EQ(error.message(),
            "Audio transcription needs a valid model_name. Configure a supported model name and "
            "try again.");
  EXPECT_EQ(error.code(), "VEXO-MM-INVALID-CONFIG");
  EXPECT_EQ(error.debug_info.at("component"), Value("Audio transcription"));
  EXPECT_EQ(error.debug_info.at("parameter"), Value("model_name"));
  EXPECT_EQ(error.debug_info.at("stage"), Value("configure"));
  EXPECT_EQ(caller.at("component"), Value("Other"));
}

TEST(ComponentConfigErrorTest, NamesTheFirstBlankField) {
  struct Case {
    ComponentConfigError::Options options;
    std::string text;
  };
  // Component is named before parameter when both are missing, and a whitespace-only parameter
  // counts as blank.
  const Case cases[] = {
      {{.component = "C", .parameter = "  ", .next_step = "n"}, "parameter must have a non-empty value."},
      {{.next_step = "n"}, "component must have a non-empty value."},
      {{.component = "C", .parameter = "p"}, "next_step must have a non-empty value."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_error_text([&] { ComponentConfigError error(c.options); }), c.text);
  }
}

// Reuses the protected constructor with its own class info and no macro, so the inherited
// type_name reads "SamplerConfigError" from that info.
class SamplerConfigError : public ComponentConfigError {
 public:
  static constexpr ErrorClassInfo kClassInfo{"SamplerConfigError", "VEXO-MM-INVALID-CONFIG",
                                             "{component} needs a valid {parameter}. {next_step}"};
  explicit SamplerConfigError(const Options& options) : ComponentConfigError(kClassInfo, options) {}
};

TEST(ComponentConfigErrorTest, FromValidationErrorDescribesTheFirstIssue) {
  const FromValidationErrorOptions options{.component = "GstFrameSamplingProcessor",
                                           .subject = "GstFrameSamplingConfig options",
                                           .default_parameter = "config"};
  // loc supplies the parameter name. The reason appears in the message without the "Value error, "
  // prefix of msg, inside a next step built from subject.
  const ValidationError validator(
      "GstFrameSamplingConfig",
      {{.type = "value_error",
        .loc = {"default_target_fps"},
        .msg = "Value error, default_target_fps must be greater than 0",
        .input = -1,
        .ctx = {{"error", "default_target_fps must be greater than 0"}}}});
  const ComponentConfigError error = ComponentConfigError::from_validation_error(validator, options);
  EXPECT_EQ(error.message(),
            "GstFrameSamplingProcessor needs a valid default_target_fps. Check the "
            "GstFrameSamplingConfig options: default_target_fps must be greater than 0.");
  // The error is returned without a cause; raising it from the validation error is left to the
  // caller.
  EXPECT_FALSE(error.cause());

  // For an extra_forbidden issue, the parameter falls back to default_parameter "config" and the
  // reason reads "fps is not a supported option".
  const ValidationError unknown("GstFrameSamplingConfig",
                                {{.type = "extra_forbidden", .loc = {"fps"}, .msg = "Extra"}});
  // The template argument makes the same conversion build the subclass instead.
  const SamplerConfigError sub = ComponentConfigError::from_validation_error<SamplerConfigError>(
      unknown, options);
  EXPECT_EQ(sub.type_name(), "SamplerConfigError");
  EXPECT_EQ(sub.message(),
            "GstFrameSamplingProcessor needs a valid config. Check the GstFrameSamplingConfig "
            "options: fps is not a supported option.");
}

TEST(ComponentModelErrorTest, RendersTheFailureRowAndRecordsItsStage) {
  // The caller's "decode" stage is overridden with "configure".
  const ComponentModelError error(
      {.model = "ppocrv6_small", .failure = "integrity", .debug_info = Map{{"stage", "decode"}}});
  EXPECT_EQ(error.message(),
            "The ppocrv6_small model could not be prepared: its weights failed integrity "
            "verification. Retry the download; if it repeats, ask the application owner to verify "
            "the model artifact.");
  EXPECT_EQ(error.debug_info.at("component"), Value("model weights"));
  EXPECT_EQ(error.debug_info.at("stage"), Value("configure"));
}

TEST(ComponentModelErrorTest, ChecksModelThenFailure) {
  const std::string bad_model = "model must be a safe identifier of at most 64 characters.";
  const std::string bad_failure = "failure must identify a supported model preparation failure.";
  struct Case {
    std::string model, failure, text;
  };
  // 64 characters is the inclusive upper bound and 65 is refused. "..." passes because it uses
  // only allowed characters. When both fields are bad, the model message wins because the model is
  // checked first.
  const Case cases[] = {
      {std::string(64, 'm'), "lock", "no error"},
      {"...", "local_file", "no error"},
      {std::string(65, 'm'), "lock", bad_model},
      {"", "lock", bad_model},
      {"my model", "lock", bad_model},
      {"models/small", "lock", bad_model},
      {"small", "Download", bad_failure},
      {"small", "network", bad_failure},
      {"models/small", "Download", bad_model},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + " / " + c.failure);
    // The temporary is built and discarded; only whether it throws matters.
    EXPECT_EQ(value_error_text([&] { ComponentModelError({.model = c.model, .failure = c.failure}); }),
              c.text);
  }
}

TEST(MediaBackendUnavailableErrorTest, FallsBackToDefaults) {
  const std::string defaults =
      "The selected media backend is unavailable. Check that it is installed, or select another "
      "backend.";
  EXPECT_EQ(MediaBackendUnavailableError().message(), defaults);
  // A whitespace-only backend is treated as absent and falls back to "media".
  EXPECT_EQ(MediaBackendUnavailableError({.backend = " "}).message(), defaults);
  const MediaBackendUnavailableError named({.backend = "FFmpeg"});
  EXPECT_EQ(named.message(),
            "The selected FFmpeg backend is unavailable. Check that it is installed, or select "
            "another backend.");
  EXPECT_EQ(named.code(), "VEXO-MM-BACKEND-UNAVAILABLE");
  // next_step replaces only its own default, and the backend still reads "media".
  EXPECT_EQ(MediaBackendUnavailableError({.next_step = "Install GStreamer."}).message(),
            "The selected media backend is unavailable. Install GStreamer.");
}

}  // namespace
}  // namespace vexo_multimodal::exceptions
