// The caption error translation, fed with the errors a real invoker raises
// against a loopback provider, and its message composition rules.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_error_handling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_test_support.h"

namespace vexo_multimodal::modality_converter::caption_error_handling {
namespace {

using vexo_multimodal::testing::FakeModelServer;
using vexo_multimodal::testing::FakeReply;

// The failure of one real invoker call against the fake, answering `reply`.
std::exception_ptr invoker_failure(FakeModelServer& server, const FakeReply& reply,
                                   std::vector<vexo_inference::ContentItem> contents = {
                                       std::string("Describe the image.")},
                                   double timeout = 5) {
  // Each call first scripts the fake's answer, so all cases can share one server.
  server.reply(reply);
  vexo::Kwargs kwargs = vexo_multimodal::testing::openai_provider().kwargs(server.url());
  // The retry configuration is replaced to carry `timeout`, which the time-out case lowers to 0.3
  // against a stalled reply.
  kwargs.at("config").as_map().set("retry_config",
                                   vexo_multimodal::testing::fast_retry(timeout));
  auto invoker = vexo_inference::build_lm_invoker(kwargs);
  try {
    vexo_multimodal::testing::run(
        invoker->invoke({{vexo_inference::MessageRole::USER, std::move(contents)}}));
  } catch (const std::exception&) {
    // The invoker's own error is returned as an exception_ptr, so the translated error's cause can
    // be compared with it by identity.
    return std::current_exception();
  }
  // A successful call fails the test and yields a null pointer.
  ADD_FAILURE() << "the invoker call succeeded";
  return nullptr;
}

// The expected translation of one failure. An empty parameter means the parameter is not checked,
// and `prefix` allows messages whose tail depends on the run, such as the time-out message.
struct Outcome {
  std::string type;     // raised class
  std::string message;  // the public message, or its start when `prefix`
  std::string parameter = {};
  std::string stage = "provider_call";
  bool prefix = false;
};

// Only MultimodalError is caught, so any other exception escaping `raise` fails the test, and a
// normal return is reported as a failure.
void expect_outcome(const std::function<void()>& raise, const std::exception_ptr& caught,
                    const Outcome& want, const std::string& label) {
  try {
    raise();
    ADD_FAILURE() << label << ": nothing raised";
  } catch (const exceptions::MultimodalError& e) {
    EXPECT_EQ(e.type_name(), want.type) << label;
    if (want.prefix) {
      // rfind at position 0 is a starts-with test.
      EXPECT_EQ(std::string(e.what()).rfind(want.message, 0), 0u) << label << ": " << e.what();
    } else {
      EXPECT_EQ(e.what(), want.message) << label;
    }
    // The cause must be the very failure passed in, which shows the error was raised chained to
    // it.
    EXPECT_EQ(e.cause(), caught) << label;
    // The default stage "provider_call" applies to the time-out and generic failure cases.
    EXPECT_EQ(e.debug_info.at("stage"), vexo::Value(want.stage)) << label;
    if (!want.parameter.empty()) {
      EXPECT_EQ(e.debug_info.at("parameter"), vexo::Value(want.parameter)) << label;
    }
    // error_type in the diagnostics must name the caught class, not the translated one.
    const std::string type = vexo_core::exception_type_name(caught);
    EXPECT_EQ(e.debug_info.at("error_type"), vexo::Value(type)) << label;
  }
}

// Attachment of the unsupported-media case; the length is passed explicitly because the literal
// contains NUL bytes that would otherwise end the string.
const std::string kVideo = std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24);

// Runs real invoker calls against the fake server and checks each translation branch. It covers
// the forced credential step, request-configuration rows at stage "configure" with the provider
// text kept, missing output at stage "result", and the time-out. It also covers generic failures,
// which receive class guidance only when the message has no instruction of its own.
TEST(RaiseLegacyRequestError, MapsEachInvokerErrorOfARealRequest) {
  FakeModelServer server;
  const std::string credential_step =
      "Check that the configured credentials can access the selected model, then rebuild the "
      "captioner.";
  // The context-overflow case is recognised from the error code in the JSON body. In the
  // unsupported-media case the reply text is marked unused and the failure comes with the video
  // attachment. The 429 case keeps the provider text alone because "Please wait" already
  // instructs.
  const struct {
    std::string label;
    FakeReply reply;
    Outcome want;
    std::vector<vexo_inference::ContentItem> contents = {std::string("Describe the image.")};
    double timeout = 5;
  } cases[] = {
      {"auth", {.status = 401, .text = "bad key"},
       {"ComponentConfigError",
        "The provider rejected the credentials (HTTP 401). " + credential_step,
        "LM provider credentials"}},
      {"invalid args", {.status = 400, .text = "temperature is out of range"},
       {"MediaOperationConfigError",
        "The provider answered HTTP 400: temperature is out of range Check the prompt variables "
        "and parameters supported by the selected model, then retry.",
        "valid LM request parameters", "configure"}},
      {"unknown model", {.status = 404, .text = "no such model"},
       {"MediaOperationConfigError",
        "The provider answered HTTP 404: no such model Check the model ID and provider "
        "deployment, then retry.",
        "a model ID available to the configured provider", "configure"}},
      {"context overflow",
       {.status = 400, .raw_body = R"({"error":{"message":"too long","code":"context_length_exceeded"}})"},
       {"MediaOperationConfigError",
        "The provider answered HTTP 400: too long (context_length_exceeded) Reduce the prompt or "
        "context images, or choose a model with a larger input limit.",
        "a prompt and image context within the model input limit", "configure"}},
      {"unsupported media", {.text = "unused"},
       {"MediaOperationConfigError",
        "Video input is not supported by chat completions. Select a model and provider that "
        "accept image input and return text.",
        "a model and provider that support image captioning", "configure"},
       {std::string("Describe."), vexo_inference::Attachment::from_bytes(vexo::Bytes(kVideo))}},
      {"missing output",
       {.raw_body = R"({"choices":[{"message":{"role":"assistant","content":null}}]})"},
       {"MediaResultOperationError",
        "The reply holds no output text. Check that the selected model supports image input and "
        "returns a text response.",
        "", "result"}},
      {"time-out", {.stall = true},
       {"MediaOperationTimeoutError", "The request timed out after ", "", "provider_call", true},
       {std::string("Describe the image.")}, 0.3},
      {"rate limit, own instruction", {.status = 429, .text = "Please wait a minute."},
       {"MediaOperationFailedError", "The provider answered HTTP 429: Please wait a minute."}},
      {"server failure", {.status = 500, .text = "oops"},
       {"MediaOperationFailedError",
        "The provider answered HTTP 500: oops Retry; if it persists, check the provider status "
        "and contact the application owner."}},
  };
  for (const auto& c : cases) {
    // c.contents and c.timeout default to a text prompt and 5, so only the media and time-out
    // cases override them.
    const std::exception_ptr caught = invoker_failure(server, c.reply, c.contents, c.timeout);
    expect_outcome([&] { raise_legacy_request_error(caught); }, caught, c.want, c.label);
  }
}

// The same host TimeoutError cause gives different outcomes. Under ProviderAuthError it yields the
// fixed time-out template; under APITimeoutError it yields the error's own text "slow" plus the
// time-out step.
TEST(RaiseLegacyRequestError, AHostTimeoutCauseWinsExceptForAnApiTimeout) {
  const auto timeout = std::make_exception_ptr(vexo_core::TimeoutError("read timed out"));
  vexo_inference::ProviderAuthError auth("OpenAIChatCompletionsLMInvoker", "refused");
  auth.set_cause(timeout);
  const auto caught = std::make_exception_ptr(auth);
  expect_outcome([&] { raise_legacy_request_error(caught); }, caught,
                 {"MediaOperationTimeoutError",
                  "The image caption generation operation failed due to timeout: the LM request "
                  "exceeded its time limit. Retry the request or increase the LM request timeout."},
                 "auth from a time-out");

  vexo_inference::APITimeoutError api("OpenAIChatCompletionsLMInvoker", "slow");
  api.set_cause(timeout);
  const auto api_caught = std::make_exception_ptr(api);
  expect_outcome([&] { raise_legacy_request_error(api_caught); }, api_caught,
                 {"MediaOperationTimeoutError",
                  "slow Retry the request or increase the LM request timeout."},
                 "api time-out");
}

// All preset failures become ComponentConfigError at stage "configure". Auth and 404 match setup
// rows and carry their parameters, while 500 matches none and gets the generic preset step.
TEST(RaiseLegacyPresetError, UsesTheSetupTableOrTheFallbackStep) {
  FakeModelServer server;
  const struct {
    std::string label;
    FakeReply reply;
    Outcome want;
  } cases[] = {
      {"auth", {.status = 401},
       {"ComponentConfigError",
        "The provider rejected the credentials (HTTP 401). Check the credentials and selected "
        "model access, then create the captioner again.",
        "LM provider credential set", "configure"}},
      {"unknown model", {.status = 404, .text = "gone"},
       {"ComponentConfigError",
        "The provider answered HTTP 404: gone Check the model ID and provider deployment, then "
        "create the captioner again.",
        "model ID supported by the configured provider", "configure"}},
      {"server failure", {.status = 500, .text = "oops"},
       {"ComponentConfigError",
        "The provider answered HTTP 500: oops Check the model ID, provider settings, and prompt "
        "builder options, then create the converter again.",
        "", "configure"}},
  };
  for (const auto& c : cases) {
    // Preset cases use the default text prompt and timeout.
    const std::exception_ptr caught = invoker_failure(server, c.reply);
    expect_outcome([&] { raise_legacy_preset_error(caught); }, caught, c.want, c.label);
  }
}

TEST(RaiseCaptionConfigurationError, TemplatedOrComposedMessage) {
  // The "[XInvoker] " tag is stripped only in the composed form; the templated form discards the
  // message entirely.
  const auto caught =
      std::make_exception_ptr(vexo_core::ValueError("[XInvoker] Missing required keys: b"));
  expect_outcome(
      [&] {
        raise_caption_configuration_error(caught, {.parameter = "required prompt variables: b",
                                                   .next_step = "Provide b, then retry."});
      },
      caught,
      {"MediaOperationConfigError",
       "Image caption generation requires required prompt variables: b. Provide b, then retry.",
       "", "configure"},
      "templated");
  // The stage option replaces the default "configure" in the debug info.
  expect_outcome(
      [&] {
        raise_caption_configuration_error(caught, {.parameter = "p",
                                                   .next_step = "Fix it.",
                                                   .stage = "validate",
                                                   .preserve_original_message = true});
      },
      caught, {"MediaOperationConfigError", "Missing required keys: b Fix it.", "p", "validate"},
      "composed");
}

// The same message gets the step only when forced. Only one leading invoker tag is removed,
// matched case-insensitively and only at offset 0. Instruction detection needs whole verbs after
// sentence punctuation plus whitespace. An empty message yields " NEXT", and over-long text is cut
// to 2000 characters with a truncation marker.
TEST(AppendNextStep, CleansTheMessageAndAppendsOnlyWithoutAnInstruction) {
  // 100 characters over the 2000-character cap.
  const std::string long_text(2100, 'x');
  const struct {
    std::string message;
    bool force;
    std::string composed;
  } cases[] = {
      {"[GoogleLMInvoker] The quota is used up. Please wait a minute.", false,
       "The quota is used up. Please wait a minute."},
      {"[GoogleLMInvoker] The quota is used up. Please wait a minute.", true,
       "The quota is used up. Please wait a minute. NEXT"},
      {"[openaiINVOKER]   refused  ", false, "refused NEXT"},
      {"[Provider] refused", false, "[Provider] refused NEXT"},
      {"Error: [FooInvoker] refused", false, "Error: [FooInvoker] refused NEXT"},
      {"[AInvoker][BInvoker] refused", false, "[BInvoker] refused NEXT"},
      {" [AInvoker] refused", false, " [AInvoker] refused NEXT"},
      {"Failed: check the key", false, "Failed: check the key"},
      {"Failed:check the key", false, "Failed:check the key NEXT"},
      {"used the key", false, "used the key NEXT"},
      {"settings are wrong", false, "settings are wrong NEXT"},
      {"Bad.\n[hint] please make  sure it exists", false, "Bad.\n[hint] please make  sure it exists"},
      {"", false, " NEXT"},
      {long_text, false, std::string(2000, 'x') + "…[TRUNCATED] NEXT"},
  };
  for (const auto& c : cases) {
    // A plain RuntimeError carries each message, since the composition reads only what().
    EXPECT_EQ(_append_next_step(vexo_core::RuntimeError(c.message), "NEXT", c.force), c.composed)
        << c.message;
  }
}

// Rate-limit errors have class guidance but no request-configuration row. A bare BaseInvokerError
// is not in the name table and gets the default text. Context overflow appears in both row tables,
// with different wording.
TEST(Guidance, TablesMatchByExactClassOrInstance) {
  const vexo_inference::ProviderRateLimitError rate("X", "d");
  const vexo_inference::ContextOverflowError overflow("X", "d");
  EXPECT_EQ(_legacy_inference_error_guidance(rate),
            "Wait before retrying and check the provider account quota.");
  EXPECT_EQ(_legacy_inference_error_guidance(vexo_inference::BaseInvokerError("X", "d")),
            "Review the original inference error and debug information, then check the selected "
            "model and provider settings.");
  EXPECT_FALSE(_provider_configuration_guidance(rate));
  EXPECT_EQ(_provider_configuration_guidance(overflow)->first,
            "a prompt and image context within the model input limit");
  EXPECT_EQ(_component_configuration_guidance(overflow)->second,
            "Reduce the configured prompt or context images, or select a model with a larger "
            "input limit.");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::caption_error_handling
