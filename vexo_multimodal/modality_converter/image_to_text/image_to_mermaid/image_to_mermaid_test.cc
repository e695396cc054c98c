// The Mermaid converters: metadata from the options, what reaches the request
// processor, answers passed through unchanged, failures degraded to an empty
// diagram, and one conversion through a real invoker against a loopback
// OpenAI-compatible server.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/error.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "support/records/validation_error.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo_multimodal::schema::Mermaid;
using vexo_multimodal::schema::TextResult;
using vexo_multimodal::testing::failure_as;
using vexo_multimodal::testing::thrown;
using vexo_multimodal::testing::run;

// The pure virtual _get_mermaid keeps the base abstract. The package header exports exactly one
// name.
static_assert(std::is_abstract_v<BaseImageToMermaid>);
static_assert(image_to_mermaid::EXPORTS.size() == 1);

// The start of the error log line written when the model call fails. Tests match it with rfind at
// 0, as a prefix check.
constexpr std::string_view kFailurePrefix =
    "Failed to generate mermaid syntax, returning empty string. error=";

// LMRequestProcessor's constructor needs an invoker. FakeProcessor overrides process and never
// uses this one, so its port 9 loopback address is never contacted here.
std::shared_ptr<vexo_inference::BaseLMInvoker> unused_invoker() {
  return vexo_inference::build_lm_invoker(
      {{"model_id", "openai-compatible/http://127.0.0.1:9/v1:unused"}, {"credentials", "k"}});
}

// Records every call and answers with the scripted text or failure.
class FakeProcessor : public vexo_inference::LMRequestProcessor {
 public:
  explicit FakeProcessor(std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder)
      : LMRequestProcessor(std::move(prompt_builder), unused_invoker()) {}

  struct Call {
    vexo::Map variables;
    vexo_inference::ProcessOptions options;
  };
  // One entry per process call, in call order; tests clear it between cases.
  std::vector<Call> calls;
  // The default answer is a fenced diagram, which tests expect back unchanged as the result text.
  std::optional<std::string> answer = "```mermaid\ngraph TD\nA --> B\n```";
  // When set, process rethrows it after recording the call, so a failing call still appears in
  // `calls`.
  std::exception_ptr failure;

  asio::awaitable<vexo_inference::LMOutput> process(
      vexo::Map variables, vexo_inference::ProcessOptions options) override {
    calls.push_back({std::move(variables), std::move(options)});
    if (failure) std::rethrow_exception(failure);
    co_return vexo_inference::LMOutput{.text = answer};
  }
};

class MermaidTest : public ::testing::Test {
 protected:
  // Uses the Mermaid preset's default prompt builder unless another is given. The converter wraps
  // the fake processor.
  explicit MermaidTest(std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder =
                           preset_image_to_mermaid::create_default_prompt_builder())
      : processor_(std::make_shared<FakeProcessor>(std::move(prompt_builder))),
        converter_(processor_) {}

  // run drives the convert coroutine to completion; the image is png_bytes wrapped in a Value.
  TextResult convert(vexo::Kwargs options = {}) {
    return run(converter_.convert(vexo::Value(testing::png_bytes()), std::move(options)));
  }
  // Keeps only the ERROR-level records captured from the converter's logger.
  std::vector<std::string> error_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture_.handler().records()) {
      if (r.level == vexo_core::ERROR) out.push_back(r.getMessage());
    }
    return out;
  }

  // processor_ is declared before converter_, so it is already built when converter_(processor_)
  // runs in the initializer list.
  std::shared_ptr<FakeProcessor> processor_;
  LMBasedImageToMermaid converter_;
  mutable vexo_testing::ScopedLogCapture capture_{
      vexo_core::LoggerManager().get_logger("LMBasedImageToMermaid")};
};

TEST_F(MermaidTest, DefaultPromptsKeepOptionsAsMetadataOnly) {
  // An opaque object value. The test checks that this same value arrives as the processor's
  // event_emitter.
  const auto emitter = vexo::Value::object(std::make_shared<int>(7), "Emitter");
  const struct {
    vexo::Kwargs options;
    std::optional<std::string> diagram_type, context;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{{"diagram_type", "flowchart"}, {"context", "login flow"}, {"event_emitter", emitter}},
       "flowchart",
       "login flow"},
  };
  for (const auto& c : cases) {
    processor_->calls.clear();
    const TextResult result = convert(c.options);
    EXPECT_EQ(result.tag, "mermaid");
    EXPECT_EQ(result.result, *processor_->answer);
    const auto metadata = result.metadata_as<Mermaid>();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->diagram_type, c.diagram_type);
    EXPECT_EQ(metadata->context, c.context);
    // The file name the base puts in front of the options is not a field the metadata record
    // keeps.
    EXPECT_FALSE(metadata->has("filename"));

    ASSERT_EQ(processor_->calls.size(), 1u);
    const auto& call = processor_->calls[0];
    // The default preset's templates use no variables, so diagram_type and context stay metadata
    // only and the processor gets an empty map.
    EXPECT_TRUE(call.variables.empty());
    // The image travels as the single extra content, with the PNG mime type recognised from its
    // bytes.
    ASSERT_EQ(call.options.extra_contents.size(), 1u);
    const auto& image = std::get<vexo_inference::AttachmentPtr>(call.options.extra_contents[0]);
    EXPECT_EQ(image->data, testing::png_bytes());
    EXPECT_EQ(image->mime_type, "image/png");
    // Without an event_emitter option the expected value falls back to nullptr.
    EXPECT_EQ(call.options.event_emitter, c.options.get("event_emitter", nullptr));
  }
}

TEST(MermaidPromptVariablesTest, SendsMetadataFieldsTheTemplatesUse) {
  // Custom templates that name both metadata fields, to show that the variables sent follow the
  // templates' keys.
  auto builder =
      std::make_shared<vexo_inference::PromptBuilder>(vexo_inference::PromptBuilderOptions{
          .system_template = "Draw a {diagram_type}.", .user_template = "About: {context}"});
  auto processor = std::make_shared<FakeProcessor>(builder);
  LMBasedImageToMermaid converter(processor);
  run(converter.convert(vexo::Value(testing::png_bytes()), {{"diagram_type", "sequence"}}));
  ASSERT_EQ(processor->calls.size(), 1u);
  // context was not given but the user template uses it, so it is sent as null.
  EXPECT_EQ(processor->calls[0].variables,
            (vexo::Map{{"diagram_type", "sequence"}, {"context", nullptr}}));
}

TEST_F(MermaidTest, AnswersPassUnchangedAndNoTextIsEmpty) {
  const struct {
    std::optional<std::string> answer;
    std::string expected;
  } cases[] = {
      {"Unsupported", "Unsupported"},
      {"```mermaid\ngraph TD\nA@{ shape: terminal, label: \"START\"}\n```",
       "```mermaid\ngraph TD\nA@{ shape: terminal, label: \"START\"}\n```"},
      {"", ""},
      {std::nullopt, ""},
  };
  // Each answer is returned as given; an empty answer and no text both become "". None of them
  // logs an error.
  for (const auto& c : cases) {
    processor_->answer = c.answer;
    const TextResult result = convert();
    EXPECT_EQ(result.result, c.expected);
    EXPECT_EQ(result.tag, "mermaid");
  }
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(MermaidTest, ModelCallFailuresGiveAnEmptyDiagramAndOneRedactedLogLine) {
  // Three failures of different types, each carrying SECRET in its message.
  const std::exception_ptr failures[] = {
      std::make_exception_ptr(vexo_core::ValueError("Missing required keys: api_key=SECRET")),
      std::make_exception_ptr(vexo_inference::APITimeoutError("FakeInvoker", "timed out")),
      std::make_exception_ptr(std::runtime_error("Authorization: Bearer SECRET")),
  };
  for (const auto& failure : failures) {
    capture_.handler().clear();
    processor_->failure = failure;
    // The metadata is still built from the options when the model call fails.
    const TextResult result = convert({{"diagram_type", "flowchart"}});
    EXPECT_EQ(result.result, "");
    EXPECT_EQ(result.tag, "mermaid");
    ASSERT_NE(result.metadata_as<Mermaid>(), nullptr);
    EXPECT_EQ(result.metadata_as<Mermaid>()->diagram_type, "flowchart");

    const auto lines = error_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kFailurePrefix, 0), 0u) << lines[0];
    // The log line names the exception type of the failure.
    EXPECT_NE(lines[0].find(vexo_core::exception_type_name(failure)), std::string::npos);
    const auto record = capture_.handler().records().back();
    ASSERT_TRUE(record.exception_text().has_value());
    // Neither the log message nor the logged exception text may contain the secret.
    for (const std::string& text : {lines[0], *record.exception_text()}) {
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
  }
}

TEST_F(MermaidTest, CancellationAndInvalidMetadataPropagate) {
  // An aborted asio operation counts as cancellation. It propagates instead of degrading to an
  // empty diagram, and logs no error line.
  processor_->failure = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
  const std::exception_ptr cancelled = thrown([&] { convert(); });
  EXPECT_TRUE(vexo_core::is_cancellation(cancelled));
  EXPECT_TRUE(error_lines().empty());

  processor_->calls.clear();
  // A number is refused as diagram_type. Validation fails in _convert before any processor call,
  // so `calls` stays empty.
  const std::exception_ptr invalid = thrown([&] { convert({{"diagram_type", 5}}); });
  EXPECT_NE(failure_as<vexo::records::ValidationError>(invalid), nullptr);
  EXPECT_TRUE(processor_->calls.empty());
}

TEST_F(MermaidTest, CallerFilenameCollidesBeforeTheModelIsCalled) {
  // The base's forwarded options already hold "filename". Adding the caller's "filename" throws
  // TypeError before the model is reached.
  const std::exception_ptr failure = thrown([&] { convert({{"filename", "x.png"}}); });
  EXPECT_NE(failure_as<vexo_core::TypeError>(failure), nullptr);
  EXPECT_TRUE(processor_->calls.empty());
}

// Another implementation of the hook: it sees the file name among the
// options, and its failures pass through the base unchanged.
class HookProbe : public BaseImageToMermaid {
 public:
  HookProbe() : BaseImageToMermaid("HookProbe") {}
  vexo::Kwargs seen;
  bool fail = false;

 protected:
  asio::awaitable<std::optional<std::string>> _get_mermaid(vexo::Bytes, Mermaid,
                                                           vexo::Kwargs options) override {
    // Records the options the base hands the hook, so the test can compare them.
    seen = options;
    if (fail) throw std::runtime_error("engine down");
    // No text, which the base turns into an empty result.
    co_return std::nullopt;
  }
};

TEST(BaseImageToMermaidTest, HookSeesFilenameAndItsFailuresPropagate) {
  HookProbe probe;
  const TextResult result =
      run(probe.convert(vexo::Value(testing::png_bytes()), {{"context", "c"}}));
  EXPECT_EQ(result.result, "");
  // "filename" comes first and is null, because the image was given as bytes without a file name.
  EXPECT_EQ(probe.seen, (vexo::Kwargs{{"filename", nullptr}, {"context", "c"}}));

  probe.fail = true;
  const std::exception_ptr failure =
      thrown([&] { run(probe.convert(vexo::Value(testing::png_bytes()))); });
  // The hook's runtime_error arrives with its type and message unchanged.
  const auto* error = failure_as<std::runtime_error>(failure);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->what(), "engine down");
}

TEST(LMBasedImageToMermaidTest, FromPresetRefusesBadNamesAndExtraKeywords) {
  const std::exception_ptr bad_name =
      thrown([] { LMBasedImageToMermaid::from_preset("other"); });
  const auto* value_error = failure_as<vexo_core::ValueError>(bad_name);
  ASSERT_NE(value_error, nullptr);
  // The message names the refused preset text exactly.
  EXPECT_EQ(value_error->message(), "Invalid preset name: other");

  // The fourth argument takes extra keywords. "formatter" is refused, and the message quotes the
  // key.
  const std::exception_ptr extra = thrown([] {
    LMBasedImageToMermaid::from_preset("default", vexo::Kwargs{{"credentials", "k"}}, std::nullopt,
                                       {{"formatter", "x"}});
  });
  const auto* type_error = failure_as<vexo_core::TypeError>(extra);
  ASSERT_NE(type_error, nullptr);
  EXPECT_NE(type_error->message().find("'formatter'"), std::string::npos);
}

// A loopback OpenAI-compatible chat-completions server that answers every
// request with `status` and `content`.
class FakeChatServer {
 public:
  FakeChatServer()
      : server_([this](httplib::Server& s) {
          // The handler runs on the server's thread, so every access to the scripted reply and the
          // recorded bodies holds mutex_.
          s.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            res.status = status_;
            // Status 200 answers with a one-choice chat completion carrying content_; any other
            // status answers with an error body.
            res.set_content(
                status_ == 200
                    ? nlohmann::json{{"choices",
                                      {{{"message", {{"role", "assistant"}, {"content", content_}}},
                                        {"finish_reason", "stop"}}}}}
                          .dump()
                    : R"({"error":{"message":"overloaded","type":"server_error"}})",
                "application/json");
          });
        }) {}

  void reply(int status, std::string content = {}) {
    std::lock_guard lock(mutex_);
    status_ = status;
    content_ = std::move(content);
  }
  // Returns a copy taken under the lock, so callers never read bodies_ while the handler appends
  // to it.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // max_retries 0 makes a failing status give exactly one request, with a 5 second timeout.
  vexo::Kwargs invoker_kwargs() const {
    return {{"model_id", "openai-compatible/" + server_.base_url() + "/v1:mermaid-test"},
            {"credentials", "sk-loopback"},
            {"config", vexo::Map{{"retry_config", vexo::Map{{"timeout", 5}, {"max_retries", 0}}}}}};
  }

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string content_;
  std::vector<std::string> bodies_;
  // Declared last, so it is constructed after the state its handler uses and destroyed before that
  // state.
  vexo::testing::HttpServer server_;
};

TEST(LMBasedImageToMermaidTest, ConvertsThroughARealInvokerEndToEnd) {
  FakeChatServer server;
  const std::string diagram =
      "```mermaid\ngraph TD\nA@{ shape: terminal, label: \"START\"} --> B\n```";
  server.reply(200, diagram);
  // from_preset builds a real invoker against the loopback server from the test's kwargs.
  auto converter = LMBasedImageToMermaid::from_preset("default", server.invoker_kwargs());

  const TextResult result =
      run(converter->convert(vexo::Value(testing::png_bytes()), {{"diagram_type", "flowchart"}}));
  EXPECT_EQ(result.result, diagram);
  EXPECT_EQ(result.tag, "mermaid");
  EXPECT_EQ(result.metadata_as<Mermaid>()->diagram_type, "flowchart");

  const auto bodies = server.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const auto request = nlohmann::json::parse(bodies[0]);
  // The model name sent is the part of the model_id after the last colon.
  EXPECT_EQ(request["model"], "mermaid-test");
  const std::string sent = request["messages"].dump();
  // The preset's system prompt reached the request.
  EXPECT_NE(sent.find("<NODE_SHAPE_DEFINITIONS>"), std::string::npos);
  // The dump escapes the inner quotes as \". The doubled braces of the template arrive as single
  // braces, and no "@{{" is left.
  EXPECT_NE(sent.find(R"(A@{ shape: terminal, label: \"START\"})"), std::string::npos);
  EXPECT_EQ(sent.find("@{{"), std::string::npos);
  // The user prompt mentions the attached images, and the PNG is sent as a base64 data URL.
  EXPECT_NE(sent.find("image(s) attached."), std::string::npos);
  EXPECT_NE(sent.find("data:image/png;base64,"), std::string::npos);
  // diagram_type is not rendered into any message; it is metadata only.
  EXPECT_EQ(sent.find("flowchart\""), std::string::npos);  // metadata only

  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger("LMBasedImageToMermaid"));
  // With no retries, the 503 reply makes the call fail once, and the conversion degrades to an
  // empty diagram.
  server.reply(503);
  const TextResult degraded = run(converter->convert(vexo::Value(testing::png_bytes())));
  EXPECT_EQ(degraded.result, "");
  // Two captured messages: the start line, then the failure line with the prefix.
  ASSERT_EQ(capture.handler().messages().size(), 2u);  // start line, failure line
  EXPECT_EQ(capture.handler().messages()[1].rfind(kFailurePrefix, 0), 0u);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
