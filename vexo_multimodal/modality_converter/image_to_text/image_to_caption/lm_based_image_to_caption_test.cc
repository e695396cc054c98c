// The language-model captioner: the request it makes, how it reads the
// answer, how it translates failures of the request, and from_preset.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::ComponentConfigError;
using exceptions::MediaResultOperationError;
using vexo_inference::PromptBuilder;
using vexo_multimodal::testing::run;

// A local endpoint the tests never call; it only satisfies the base constructor, because
// FakeProcessor overrides process.
std::shared_ptr<vexo_inference::BaseLMInvoker> unused_invoker() {
  return vexo_inference::build_lm_invoker(
      {{"model_id", "openai-compatible/http://127.0.0.1:9/v1:never-called"}});
}

// A request processor that records what it is given and answers as scripted.
class FakeProcessor : public vexo_inference::LMRequestProcessor {
 public:
  explicit FakeProcessor(std::shared_ptr<PromptBuilder> builder)
      : LMRequestProcessor(std::move(builder), unused_invoker()) {}

  // The scripted answer, which defaults to "a caption". A non-null failure is thrown instead of
  // answering.
  std::optional<std::string> text = "a caption";
  std::exception_ptr failure;
  vexo::Map variables;
  vexo_inference::ProcessOptions options;

  // Records the variables and options before throwing, so a failing call can still be inspected.
  asio::awaitable<vexo_inference::LMOutput> process(vexo::Map prompt_variables,
                                                    vexo_inference::ProcessOptions o) override {
    variables = std::move(prompt_variables);
    options = std::move(o);
    if (failure) std::rethrow_exception(failure);
    co_return vexo_inference::LMOutput{.text = text};
  }
};

// Makes the caption hook callable.
class Captioner : public LMBasedImageToCaption {
 public:
  using LMBasedImageToCaption::_get_captions;
  using LMBasedImageToCaption::LMBasedImageToCaption;
};

std::shared_ptr<PromptBuilder> builder(std::string system, std::string user,
                                       vexo::Map defaults = {}) {
  return std::make_shared<PromptBuilder>(vexo_inference::PromptBuilderOptions{
      .system_template = std::move(system), .user_template = std::move(user),
      .key_defaults = std::move(defaults)});
}

// The templates use number_of_captions, language and filename, so those three variables are sent;
// their values come from Caption's defaults (5 and "Indonesian") and from the file name.
struct Fixture {
  std::shared_ptr<FakeProcessor> processor = std::make_shared<FakeProcessor>(
      builder("Create {number_of_captions} captions in {language}.", "File {filename}."));
  Captioner captioner{processor};

  // Runs the hook to completion on PNG bytes, with caption options validated into a Caption.
  std::string ask(std::optional<std::string> filename, vexo::Kwargs caption_options = {},
                  vexo::Kwargs options = {}) {
    return run(captioner._get_captions(vexo::Bytes(vexo_multimodal::testing::png_bytes()),
                                       std::move(filename),
                                       schema::Caption::model_validate(caption_options),
                                       std::move(options)));
  }
};

TEST(LMBasedCaptionRequest, SendsTheTemplateVariablesAndTheImageFirst) {
  // An absent and an empty file name both send "no_image_filename"; a real name is sent as is.
  for (const auto& [filename, sent] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {std::nullopt, "no_image_filename"}, {"", "no_image_filename"}, {"cat.png", "cat.png"}}) {
    Fixture f;
    EXPECT_EQ(f.ask(filename), "a caption");
    EXPECT_EQ(f.processor->variables,
              (vexo::Map{{"filename", sent}, {"number_of_captions", 5}, {"language", "Indonesian"}}));
  }

  Fixture f;
  const auto context = vexo_inference::Attachment::from_bytes(
      vexo::Bytes(vexo_multimodal::testing::png_bytes()), "ctx.png");
  // An opaque object value, compared by equality to show the emitter reaches the options
  // unchanged.
  const vexo::Value emitter = vexo::Value::object(std::make_shared<int>(1), "Emitter");
  // The "use_metadata" option is not read by the hook and has no effect on the request.
  f.ask("a.png", {{"multimodal_context", vexo::List{vexo_inference::Attachment::to_value(context),
                                                     "a note"}}},
        {{"event_emitter", emitter}, {"use_metadata", true}});
  EXPECT_FALSE(f.processor->variables.contains("multimodal_context"));
  const auto& contents = f.processor->options.extra_contents;
  // Three entries: the image, then the attachment and the text note in their given order.
  ASSERT_EQ(contents.size(), 3u);
  const auto image = std::get<vexo_inference::AttachmentPtr>(contents[0]);
  EXPECT_EQ(image->data, vexo_multimodal::testing::png_bytes());
  EXPECT_EQ(image->mime_type, "image/png");
  EXPECT_EQ(std::get<vexo_inference::AttachmentPtr>(contents[1]), context);
  EXPECT_EQ(std::get<std::string>(contents[2]), "a note");
  EXPECT_EQ(f.processor->options.event_emitter, emitter);

  // A template without {filename} gets no file-name variable; no emitter is null.
  Fixture g;
  // Replaces the builder after construction; the hook reads it afresh on each call.
  g.processor->prompt_builder = builder("", "Describe it in {language}.");
  g.ask("a.png");
  EXPECT_EQ(g.processor->variables, (vexo::Map{{"language", "Indonesian"}}));
  EXPECT_TRUE(g.processor->options.event_emitter.is_null());
}

TEST(LMBasedCaptionRequest, ReturnsTheTextAsGivenAndRefusesNone) {
  Fixture f;
  // Surrounding spaces survive, showing the answer is not trimmed.
  f.processor->text = " a caption ";
  EXPECT_EQ(f.ask(std::nullopt), " a caption ");
  // A blank answer and an absent one both raise MediaResultOperationError; they differ only in the
  // cause.
  for (const auto& [text, cause_type, cause] :
       std::vector<std::tuple<std::optional<std::string>, std::string, std::string>>{
           {"   ", "ValueError", "The LM response contained no caption text."},
           {std::nullopt, "TypeError", "LM response text must be a string, received NoneType."}}) {
    f.processor->text = text;
    try {
      f.ask(std::nullopt);
      ADD_FAILURE() << cause;
    } catch (const MediaResultOperationError& e) {
      EXPECT_STREQ(e.what(),
                   "The image caption generation result is missing or has an unexpected format. "
                   "The LM returned no caption text. Check the caption prompt and confirm that "
                   "the selected model returns text for image input, then retry.");
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), cause_type);
      EXPECT_EQ(vexo_core::exception_message(e.cause()), cause);
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("result"));
    }
  }
}

// A RuntimeError whose core cause is set, for the branch that looks at a core error's cause.
std::exception_ptr with_cause(vexo_core::RuntimeError error, std::exception_ptr cause) {
  error.set_cause(std::move(cause));
  return std::make_exception_ptr(error);
}

TEST(LMBasedCaptionRequest, TranslatesRequestFailuresInOrder) {
  const auto timeout = std::make_exception_ptr(vexo_core::TimeoutError("slow"));
  const std::string timed_out =
      "The image caption generation operation failed due to timeout: the LM request exceeded its "
      "time limit. Retry the request or increase the LM request timeout.";
  const std::string failed_value =
      "The image caption generation operation failed: the LM request raised a value error outside "
      "the missing-prompt-variable check. Review the request and provider diagnostics, and "
      "confirm that the selected model accepts the configured inputs.";
  // A runtime_error that carries a TimeoutError via std::throw_with_nested, for the
  // nested-exception branch.
  std::exception_ptr nested;
  try {
    try {
      throw vexo_core::TimeoutError("deep");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("wrapped"));
    }
  } catch (...) {
    nested = std::current_exception();
  }
  const struct {
    std::string label;
    std::exception_ptr failure;
    std::shared_ptr<PromptBuilder> builder;
    std::string type;
    std::string message;
  } cases[] = {
      {"plain time-out", timeout, nullptr, "MediaOperationTimeoutError", timed_out},
      {"missing variables",
       std::make_exception_ptr(vexo_core::ValueError("Missing required keys: b, a")),
       builder("{b} {number_of_captions}", "{a}"), "MediaOperationConfigError",
       "Image caption generation requires required prompt variables: a, b. Provide values for the "
       "listed variables in Caption or the prompt builder's defaults, then retry."},
      {"covered by defaults",
       std::make_exception_ptr(vexo_core::ValueError("Missing required keys: a")),
       builder("", "{a}", {{"a", "x"}}), "MediaOperationFailedError", failed_value},
      {"other value error", std::make_exception_ptr(vexo_core::ValueError("bad temperature")),
       builder("", "{a}"), "MediaOperationFailedError", failed_value},
      {"runtime error from a time-out", with_cause(vexo_core::RuntimeError("x"), timeout), nullptr,
       "MediaOperationTimeoutError", timed_out},
      {"nested time-out", nested, nullptr, "MediaOperationTimeoutError", timed_out},
      {"unclassified", std::make_exception_ptr(vexo_core::RuntimeError("x")), nullptr,
       "MediaUnexpectedOperationError",
       "The image caption generation operation failed with RuntimeError: an unclassified error "
       "interrupted the LM request. Check the media input and processing options. If the issue "
       "persists, contact the application owner."},
  };
  // Each case gets a fresh fixture so a replaced builder or failure does not carry over.
  for (const auto& c : cases) {
    Fixture f;
    if (c.builder) f.processor->prompt_builder = c.builder;
    f.processor->failure = c.failure;
    try {
      f.ask(std::nullopt);
      ADD_FAILURE() << c.label;
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.type) << c.label;
      EXPECT_EQ(e.what(), c.message) << c.label;
      // Every translated error keeps the original failure pointer as its cause.
      EXPECT_EQ(e.cause(), c.failure) << c.label;
      EXPECT_EQ(e.debug_info.at("source_kind"), vexo::Value("bytes")) << c.label;
    }
  }

  // A library error passes as the same object with the provider-call context.
  Fixture f;
  // The error arrives with stage "decode"; the assertions below show that it is the same object
  // and that its stage has been replaced by "provider_call".
  f.processor->failure = std::make_exception_ptr(exceptions::MediaOperationTimeoutError(
      {.task = "t", .reason = "r", .next_step = "n", .debug_info = vexo::Map{{"stage", "decode"}}}));
  try {
    f.ask(std::nullopt);
    FAIL();
  } catch (const exceptions::MediaOperationTimeoutError& e) {
    EXPECT_EQ(&e, vexo_core::std_exception(f.processor->failure));
    EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("provider_call"));
    EXPECT_EQ(e.debug_info.at("component"), vexo::Value("image caption generation"));
  }
  // A system_error is neither reclassified nor wrapped.
  f.processor->failure =
      std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::operation_canceled)));
  EXPECT_THROW(f.ask(std::nullopt), std::system_error);
}

// A real processor raises its own missing-keys error. language and filename are sent, so alpha and
// zeta are listed, sorted; the rfind calls with position 0 check message prefixes.
TEST(LMBasedCaptionRequest, UnfilledTemplateVariablesOfARealProcessor) {
  auto processor = std::make_shared<vexo_inference::LMRequestProcessor>(
      builder("Caption in {language}.", "{zeta} and {alpha} of {filename}"), unused_invoker());
  Captioner captioner(processor);
  try {
    run(captioner._get_captions(vexo::Bytes(vexo_multimodal::testing::png_bytes()), "a.png",
                                schema::Caption(), {}));
    FAIL();
  } catch (const exceptions::MediaOperationConfigError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Image caption generation requires required prompt variables: alpha, zeta.", 0),
              0u)
        << e.what();
    EXPECT_EQ(vexo_core::exception_message(e.cause()).rfind("Missing required keys", 0), 0u);
  }
}

// Invoker keywords with a test credential, enough to construct the preset's invoker.
vexo::Kwargs google_key() { return {{"credentials", "test-key"}}; }

TEST(LMBasedFromPreset, BuildsThePresetWithItsFormatterOnCopies) {
  const auto& config = preset_image_to_caption::PRESET_CONFIG();
  // An absent name, an empty name and "default" all build the first preset config entry;
  // formatters are compared by pointer.
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("default")}) {
    const auto c = LMBasedImageToCaption::from_preset(name, google_key());
    EXPECT_EQ(c->formatter, config[0].second.formatter);
    EXPECT_EQ(c->lm_request_processor->prompt_builder->system_template(),
              preset_image_to_caption::DEFAULT_SYSTEM_PROMPT);
  }
  // Clears the model-ID variable so the structured preset uses its own model and retry settings.
  vexo::testing::ScopedEnv env({{preset_image_to_caption::MODEL_ID_ENV, nullptr}});
  const vexo::Kwargs kwargs = google_key();
  const auto c = LMBasedImageToCaption::from_preset(ImageCaptionPreset::STRUCTURED.str(), kwargs);
  EXPECT_EQ(c->formatter, config[1].second.formatter);
  // from_preset reads the caller's keywords without changing them.
  EXPECT_EQ(kwargs, google_key()) << "the caller's mapping is not changed";
  const auto& invoker = c->lm_request_processor->lm_invoker;
  EXPECT_EQ(invoker->model_name(), "gemini-2.5-flash");
  EXPECT_EQ(invoker->retry_config(), (vexo_core::RetryConfig{.timeout = 300, .max_retries = 3}));
}

TEST(LMBasedFromPreset, TranslatesConfigurationFailures) {
  const std::string settings =
      "Image caption preset needs a valid LM invoker or prompt builder settings. Check the model "
      "ID and preset-specific options, then create the converter again.";
  const struct {
    std::string label;
    std::function<void()> call;
    std::string message;
    std::string cause_type;
  } cases[] = {
      {"preset in upper case", [] { LMBasedImageToCaption::from_preset("STRUCTURED", google_key()); },
       "Image caption preset needs a valid preset_name. Choose a supported preset: default, "
       "structured, orvane-eng-svlm, keyframe_captioning.",
       "ValueError"},
      {"formatter given twice",
       [] {
         // A "formatter" keyword collides with the one from_preset adds.
         LMBasedImageToCaption::from_preset(
             "default", google_key(), std::nullopt,
             {{"formatter", BaseCaptionOutputFormatter::to_value(
                                lm_based_image_to_caption::DEFAULT_FORMATTER())}});
       },
       settings, "TypeError"},
      {"unknown keyword",
       [] { LMBasedImageToCaption::from_preset("default", google_key(), std::nullopt, {{"x", 1}}); },
       settings, "TypeError"},
      {"unsupported provider",
       [] { LMBasedImageToCaption::from_preset("default", vexo::Kwargs{{"model_id", "nope/m"}}); },
       settings, "ValueError"},
      {"template given twice",
       [] {
         // The preset sets the user template itself, so giving it again in the prompt-builder
         // keywords is a TypeError.
         LMBasedImageToCaption::from_preset("default", google_key(),
                                            vexo::Kwargs{{"user_template", "x"}});
       },
       settings, "TypeError"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.label;
    } catch (const ComponentConfigError& e) {
      EXPECT_EQ(e.what(), c.message) << c.label;
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), c.cause_type) << c.label;
      // The "operation" entry comes from the preset context that from_preset passes to both
      // translations.
      EXPECT_EQ(e.debug_info.at("operation"), vexo::Value("modality_converter.from_preset"));
    }
  }
  // Failures of other kinds pass unchanged.
  EXPECT_THROW(LMBasedImageToCaption::from_preset(
                   "default", vexo::Kwargs{{"credentials", "/no/such/dir/key.json"}}),
               vexo_core::FileNotFoundError);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
