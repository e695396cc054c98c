// The video caption failure translation: every mapping with its exact message,
// class-name matching (subclasses, look-alike names, table order) and what
// never leaks from the caught error.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/caption_error_handling.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter::video_caption_error_handling {
namespace {

namespace inference = vexo_inference;
// Message of every caught error built here; the tests check that its distinctive tail never
// reaches the new error's message or diagnostic context.
constexpr const char* kSecret = "raw provider text sk-123";

// A subclass of a listed class under a name of its own.
class QuotaExhaustedError : public inference::ProviderRateLimitError {
 public:
  using ProviderRateLimitError::ProviderRateLimitError;
  // The expected answer keeps this name in the message but gives the rate-limit advice, so
  // matching follows the class chain rather than the reported name alone.
  std::string type_name() const override { return "QuotaExhaustedError"; }
};
// A class of another library that only shares a listed name.
class ModelNotFoundError : public vexo_core::ValueError {
 public:
  // Built from the marker text so the leak checks apply. It derives from ValueError, not from an
  // invoker error: request_error treats it as an ordinary failure, while preset_error matches it
  // by name.
  ModelNotFoundError() : ValueError(kSecret) {}
  std::string type_name() const override { return "ModelNotFoundError"; }
};
// A class whose chain holds two listed names: the earlier row wins.
class AuthOrMissingModelError : public inference::ProviderAuthError {
 public:
  using ProviderAuthError::ProviderAuthError;
  // Reports a model-not-found name while deriving from ProviderAuthError; the expected credential
  // message shows the authentication row comes before the model row in the table.
  std::string type_name() const override { return "ModelNotFoundError"; }
};
// Named like a missing output while bearing a configuration name.
class UnsupportedMissingOutputError : public inference::OperationUnsupportedError {
 public:
  using OperationUnsupportedError::OperationUnsupportedError;
  // The expected configuration message shows the configuration rows are tried before the
  // missing-output mapping, even when the reported name is the missing-output one.
  std::string type_name() const override { return "MissingOutputItemError"; }
};

template <class E>
std::exception_ptr invoker(std::exception_ptr cause = nullptr) {
  // Every invoker error gets the same invoker name and the marker message; a given cause is
  // chained so the mapping can find a host time-out behind it.
  E error("GoogleLMInvoker", kSecret);
  if (cause) error.set_cause(cause);
  return std::make_exception_ptr(error);
}
template <class E, class... A>
std::exception_ptr make(A&&... args) {
  // Builds any error type from its constructor arguments and wraps it, for errors that are not
  // invoker errors.
  return std::make_exception_ptr(E(std::forward<A>(args)...));
}
// A host time-out, used both bare and as the cause of an invoker error.
std::exception_ptr host_timeout() { return make<vexo_core::TimeoutError>(kSecret); }

// What a mapping produced: the new error's class name and full message.
struct Outcome {
  std::string type;
  std::string message;
};

// Only MultimodalError is caught, so a mapped error of another family propagates out of this
// helper and fails the test.
Outcome outcome(const std::exception_ptr& mapped, const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(mapped);
  } catch (const exceptions::MultimodalError& e) {
    // Throws std::bad_cast if the mapped error is not also a core exception; the cast is needed to
    // reach cause().
    const auto& own = dynamic_cast<const vexo_core::Exception&>(e);
    // exception_ptr equality holds only for the same exception object, so the mapping must chain
    // the caught pointer itself.
    EXPECT_EQ(own.cause(), caught) << "the new error is chained to the caught one";
    EXPECT_EQ(std::string(e.what()).find("sk-123"), std::string::npos) << e.what();
    // The text form of the whole map covers every diagnostic value, including error_type.
    EXPECT_EQ(vexo::repr(vexo::Value(e.debug_info)).find("sk-123"), std::string::npos);
    return {e.type_name(), e.what()};
  }
}

// All three time-out routes (invoker time-out, host time-out as cause, bare host time-out) end in
// this one message.
constexpr const char* kTimeout =
    "Media processing exceeded its time limit. Reduce media size or adjust the processing limit.";

TEST(VideoCaptionRequestError, MapsEveryFailureWithItsExactMessage) {
  struct Case {
    const char* label;
    std::exception_ptr error;
    Outcome want;
  };
  // Each row pins one route through request_error; the look-alike rows check table order and that
  // matching by name applies only to invoker errors.
  const Case cases[] = {
      {"invoker time-out", invoker<inference::APITimeoutError>(),
       {"MediaOperationTimeoutError", kTimeout}},
      {"host time-out as the invoker's cause", invoker<inference::ProviderInternalError>(host_timeout()),
       {"MediaOperationTimeoutError", kTimeout}},
      {"host time-out", host_timeout(), {"MediaOperationTimeoutError", kTimeout}},
      {"unsupported operation", invoker<inference::OperationUnsupportedError>(),
       {"MediaOperationConfigError",
        "Video captioning requires a valid model and provider for video captioning. Select a "
        "model and provider that accept video input and return text, then try again."}},
      {"credentials", invoker<inference::ProviderAuthError>(),
       {"MediaOperationConfigError",
        "Video captioning requires a valid LM provider credential. Check that the configured "
        "credentials are valid and can access the selected model, then try again."}},
      {"context overflow", invoker<inference::ContextOverflowError>(),
       {"MediaOperationConfigError",
        "Video captioning requires a valid prompt and context within the model input limit. "
        "Reduce the prompt, the video, or the multimodal context, or choose a model with a "
        "larger input limit, then try again."}},
      {"two listed names: the first row wins", invoker<AuthOrMissingModelError>(),
       {"MediaOperationConfigError",
        "Video captioning requires a valid LM provider credential. Check that the configured "
        "credentials are valid and can access the selected model, then try again."}},
      {"configuration before missing output", invoker<UnsupportedMissingOutputError>(),
       {"MediaOperationConfigError",
        "Video captioning requires a valid model and provider for video captioning. Select a "
        "model and provider that accept video input and return text, then try again."}},
      {"missing output", invoker<inference::MissingOutputItemError>(),
       {"MediaResultOperationError",
        "The video caption result is missing or has an unexpected format. The model returned no "
        "text output. Retry or choose another model."}},
      {"subclass of a listed class keeps its own name", invoker<QuotaExhaustedError>(),
       {"MediaOperationFailedError",
        "The video caption operation failed: the language model provider raised "
        "QuotaExhaustedError. Wait before retrying and check the provider account quota."}},
      {"connection", invoker<inference::APIConnectionError>(),
       {"MediaOperationFailedError",
        "The video caption operation failed: the language model provider raised "
        "APIConnectionError. Check network access and provider availability, then try again."}},
      {"unlisted invoker error", invoker<inference::BaseInvokerError>(),
       {"MediaOperationFailedError",
        "The video caption operation failed: the language model provider raised "
        "BaseInvokerError. Check the selected model and provider settings, then try again."}},
      {"answer validation", make<vexo::records::ValidationError>("VideoSegment", std::vector<vexo::records::ValidationIssue>{}),
       {"MediaResultOperationError",
        "The video caption result is missing or has an unexpected format. The model response "
        "does not match the expected schema. Check the model response format or choose another "
        "model."}},
      {"any other error, even with a listed name", make<ModelNotFoundError>(),
       {"MediaOperationFailedError",
        "The video caption operation failed: the language model request raised "
        "ModelNotFoundError. Check the request processor and model configuration, then try "
        "again."}},
  };
  for (const Case& c : cases) {
    // Each case passes its own pointer as the expected cause.
    const Outcome got = outcome(request_error(c.error), c.error);
    // The label names the failing row, since all rows share one test.
    EXPECT_EQ(got.type, c.want.type) << c.label;
    EXPECT_EQ(got.message, c.want.message) << c.label;
  }
}

TEST(VideoCaptionRequestError, RecordsTheContextAndTheClassName) {
  // An invoker error whose class appears in no expected message here; only the diagnostic context
  // is checked.
  auto error = invoker<inference::ProviderOverloadedError>();
  try {
    std::rethrow_exception(request_error(error));
  } catch (const exceptions::MultimodalError& e) {
    EXPECT_EQ(e.debug_info.at("operation").as_string(), "modality_converter.convert");
    EXPECT_EQ(e.debug_info.at("stage").as_string(), "provider_call");
    EXPECT_EQ(e.debug_info.at("component").as_string(), "video caption generation");
    EXPECT_EQ(e.debug_info.at("source_kind").as_string(), "attachment");
    // request_error adds the caught class name, unlike invoker_request_error.
    EXPECT_EQ(e.debug_info.at("error_type").as_string(), "ProviderOverloadedError");
  }
}

TEST(VideoCaptionInvokerError, WordsAfterTheScopeAndKeepsTheCallersContext) {
  // A scope other than the video one, so every word taken from its fields shows up distinctly in
  // the message.
  const InvokerErrorScope audio{"audio transcription", "Audio transcription", "audio",
                                "the audio"};
  // Values that differ from the request context, to prove the caller's map is used as given.
  const vexo::Map context{{"source_kind", "other"}, {"stage", "validate"}};
  // Copy kept to check after the call that the mapping left the caller's map unchanged.
  const vexo::Map before = context;
  auto error = invoker<inference::OperationUnsupportedError>();
  try {
    std::rethrow_exception(invoker_request_error(error, audio, context));
  } catch (const exceptions::MediaOperationConfigError& e) {
    EXPECT_STREQ(e.what(),
                 "Audio transcription requires a valid model and provider for audio "
                 "transcription. Select a model and provider that accept audio input and return "
                 "text, then try again.");
    EXPECT_EQ(e.debug_info.at("stage").as_string(), "validate");
    EXPECT_EQ(e.debug_info.at("source_kind").as_string(), "other");
    // Only the class's own default: the caught error's class is not added.
    EXPECT_EQ(e.debug_info.at("error_type").as_string(), "MediaOperationConfigError");
  }
  // The context map must come back unchanged.
  EXPECT_EQ(context, before);
  // The scope, passed by const reference, must also come back unchanged.
  EXPECT_EQ(audio, (InvokerErrorScope{"audio transcription", "Audio transcription", "audio",
                                      "the audio"}));
}

TEST(VideoCaptionPresetError, NamesTheSettingOrFallsBackToTheDefault) {
  struct Case {
    const char* label;
    std::exception_ptr error;
    std::string message;
  };
  // Message for any value, type or invoker error that no row of the preset table names.
  const std::string fallback =
      "Video caption preset needs a valid LM invoker configuration. Check the model ID, provider "
      "settings, and prompt builder options, then create the captioner again.";
  // Rows where request_error and preset_error differ: an API time-out is a time-out setting here,
  // and a look-alike name matches here.
  const Case cases[] = {
      {"time-out is a setting here", invoker<inference::APITimeoutError>(),
       "Video caption preset needs a valid LM request timeout setting. Set a timeout suitable for "
       "the provider, then create the captioner again."},
      {"model", invoker<inference::ModelNotFoundError>(),
       "Video caption preset needs a valid model ID for the configured provider. Check the model "
       "ID and provider deployment, then create the captioner again."},
      {"look-alike name matches", make<ModelNotFoundError>(),
       "Video caption preset needs a valid model ID for the configured provider. Check the model "
       "ID and provider deployment, then create the captioner again."},
      {"value error", make<vexo_core::ValueError>(kSecret), fallback},
      {"type error", make<vexo_core::TypeError>(kSecret), fallback},
      {"unlisted invoker error", invoker<inference::ProviderInternalError>(), fallback},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(preset_error(c.error));
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.label;
      // Preset errors carry the preset-building context, not the request one.
      EXPECT_EQ(e.debug_info.at("operation").as_string(), "modality_converter.from_preset");
      // Here error_type is the caught error's class name, read the same way the mapping reads it.
      EXPECT_EQ(e.debug_info.at("error_type").as_string(),
                vexo_core::exception_type_name(c.error))
          << c.label;
      EXPECT_EQ(e.cause(), c.error);
      EXPECT_EQ(std::string(e.what()).find("sk-123"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::video_caption_error_handling
