// The request processor, its builder, the UsesLM mixin and the retry loop of
// the invoker base, with an invoker that answers from a script.
#include "platform/vexo_inference/request_processor/lm_request_processor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"
#include "platform/vexo_inference/request_processor/fallback_lm_request_processor.h"
#include "platform/vexo_inference/request_processor/uses_lm_mixin.h"
#include "testing/log_capture.h"

namespace vexo_inference {
namespace {

// Answers each attempt with the next scripted step: an error to throw or
// the text to return.
class ScriptedInvoker : public BaseLMInvoker {
 public:
  using Step = std::function<std::string()>;
  // Zero jitter and a one-millisecond base delay keep retry waits short. Temperature 0.5 is the
  // default that per-call hyper-parameters are merged over: adding top_p 1 gives {temperature 0.5,
  // top_p 1}.
  ScriptedInvoker(std::deque<Step> steps, int max_retries)
      : BaseLMInvoker("ScriptedInvoker", ModelId::model_construct("fake", std::nullopt, "m"),
                      {.max_retries = max_retries, .base_delay = 0.001, .jitter = false},
                      {{"temperature", 0.5}}),
        steps_(std::move(steps)) {}

  // invoke_attempt adds one entry per attempt, so each retry shows up as an extra entry.
  std::vector<std::vector<Message>> calls;
  std::vector<vexo::Map> hyperparameters;

 protected:
  asio::awaitable<LMOutput> invoke_attempt(const std::vector<Message>& messages,
                                           const vexo::Map& hp) override {
    calls.push_back(messages);
    hyperparameters.push_back(hp);
    // The last step is never popped and answers every later attempt: {fail<APIConnectionError>()}
    // with max_retries 2 fails three times.
    Step step = steps_.front();
    if (steps_.size() > 1) steps_.pop_front();
    // A throwing step throws out of invoke_attempt, and that error is what the base's retry loop
    // sees.
    co_return LMOutput{.text = step()};
  }

 private:
  std::deque<Step> steps_;
};

// Captures the text by value, so each call of the step returns it again.
ScriptedInvoker::Step answer(std::string text) {
  return [text] { return text; };
}
// The error carries the invoker name; its type_name() is what the tests compare.
template <class E>
ScriptedInvoker::Step fail() {
  return []() -> std::string { throw E("ScriptedInvoker", "failed"); };
}

// The system prompt takes language from key_defaults. The user message holds the rendered template
// first, then the extra contents in the order given.
TEST(LMRequestProcessorTest, RendersPromptsAndSendsContentsInOrder) {
  auto pb = std::make_shared<PromptBuilder>(
      PromptBuilderOptions{.system_template = "Captions in {language}.",
                           .user_template = "File: {filename}",
                           .key_defaults = {{"language", "Indonesian"}}});
  auto invoker = std::make_shared<ScriptedInvoker>(std::deque{answer("ok")}, 0);
  LMRequestProcessor lmrp(pb, invoker);
  auto image = std::make_shared<Attachment>();
  auto context = std::make_shared<Attachment>();
  const LMOutput out = vexo_core::run_blocking(lmrp.process(
      {{"filename", "a.png"}}, {.extra_contents = {image, context}, .hyperparameters = {{"top_p", 1}}}));
  EXPECT_EQ(out.text, "ok");
  ASSERT_EQ(invoker->calls.size(), 1u);
  const auto& messages = invoker->calls[0];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text(), "Captions in Indonesian.");
  ASSERT_EQ(messages[1].contents.size(), 3u);
  EXPECT_EQ(std::get<std::string>(messages[1].contents[0]), "File: a.png");
  EXPECT_EQ(std::get<AttachmentPtr>(messages[1].contents[1]), image);
  EXPECT_EQ(std::get<AttachmentPtr>(messages[1].contents[2]), context);
  EXPECT_EQ(invoker->hyperparameters[0], (vexo::Map{{"temperature", 0.5}, {"top_p", 1}}));

  // Only filename is reported missing, since language has a default.
  try {
    vexo_core::run_blocking(lmrp.process({}));
    FAIL() << "no error";
  } catch (const vexo_core::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Missing required keys: filename"), std::string::npos);
  }
  EXPECT_EQ(invoker->calls.size(), 1u) << "nothing is sent for a missing variable";
}

// Both parts are public: one replaced by null after construction makes the
// call raise the constructor's TypeError, and nothing is sent.
TEST(LMRequestProcessorTest, APartReplacedByNullIsRefusedAtTheCall) {
  // One invoker is shared by both cases, so the final check covers both.
  auto invoker = std::make_shared<ScriptedInvoker>(std::deque{answer("ok")}, 0);
  const auto builder = std::make_shared<PromptBuilder>(PromptBuilderOptions{.user_template = "Hi"});
  struct Case {
    const char* what;
    bool drop_builder;
    const char* message;
  } cases[] = {{"prompt builder", true, "LMRequestProcessor needs a prompt builder"},
               {"invoker", false, "LMRequestProcessor needs an LM invoker"}};
  for (const Case& c : cases) {
    // A fresh processor per case, so only one part is null in each.
    LMRequestProcessor lmrp(builder, invoker);
    (c.drop_builder ? static_cast<void>(lmrp.prompt_builder = nullptr)
                    : static_cast<void>(lmrp.lm_invoker = nullptr));
    try {
      vexo_core::run_blocking(lmrp.process({}));
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const vexo_core::TypeError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  EXPECT_TRUE(invoker->calls.empty());
}

// Transient errors are retried up to max_retries, so there are at most max_retries + 1 attempts.
// The other kinds stop after the first attempt, even with retries left and an answer scripted
// next.
TEST(BaseLMInvokerTest, RetriesOnlyTransientFailures) {
  struct Case {
    std::string label;
    std::deque<ScriptedInvoker::Step> steps;
    int max_retries;
    std::string error;  // type name, or "" for success
    // How many times invoke_attempt ran, read from calls.
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {"rate limit, then answer", {fail<ProviderRateLimitError>(), answer("ok")}, 2, "", 2},
      {"timeout, overload, then answer",
       {fail<APITimeoutError>(), fail<ProviderOverloadedError>(), answer("ok")}, 2, "", 3},
      {"connection failures exhaust retries", {fail<APIConnectionError>()}, 2, "APIConnectionError", 3},
      {"no retries configured", {fail<ProviderInternalError>(), answer("ok")}, 0, "ProviderInternalError", 1},
      {"auth is not retried", {fail<ProviderAuthError>(), answer("ok")}, 2, "ProviderAuthError", 1},
      {"bad arguments are not retried", {fail<ProviderInvalidArgsError>(), answer("ok")}, 2,
       "ProviderInvalidArgsError", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh invoker per case, because a run consumes its steps.
    ScriptedInvoker invoker(c.steps, c.max_retries);
    // An empty error means the script must end in the answer.
    if (c.error.empty()) {
      EXPECT_EQ(vexo_core::run_blocking(invoker.invoke({})).text, "ok");
    } else {
      try {
        vexo_core::run_blocking(invoker.invoke({}));
        ADD_FAILURE() << "no error";
      } catch (const BaseInvokerError& e) {
        // type_name() gives the concrete error kind, not the base class caught here.
        EXPECT_EQ(e.type_name(), c.error);
      }
    }
    EXPECT_EQ(invoker.calls.size(), c.attempts);
  }
}

// Takes the processor first and the keyword arguments after it, the order in which
// from_lm_components constructs T.
struct Component : UsesLM {
  Component(LMRequestProcessorPtr lmrp, vexo::Kwargs extra)
      : lm_request_processor(std::move(lmrp)), extra(std::move(extra)) {}
  LMRequestProcessorPtr lm_request_processor;
  vexo::Kwargs extra;
};

TEST(UsesLMTest, JoinsComponentsAndPassesFurtherArguments) {
  auto pb = std::make_shared<PromptBuilder>(PromptBuilderOptions{.user_template = "x"});
  auto invoker = std::make_shared<ScriptedInvoker>(std::deque{answer("ok")}, 0);
  auto c = UsesLM::from_lm_components<Component>(pb, invoker, vexo::Kwargs{{"formatter", 1}});
  EXPECT_EQ(c->lm_request_processor->prompt_builder, pb);
  EXPECT_EQ(c->lm_request_processor->lm_invoker, invoker);
  EXPECT_EQ(c->extra, (vexo::Kwargs{{"formatter", 1}}));
  // The null builder reaches LMRequestProcessor's constructor, which raises before Component is
  // built.
  EXPECT_THROW(UsesLM::from_lm_components<Component>(nullptr, invoker, vexo::Kwargs{}),
               vexo_core::TypeError);
}

// One mapping configures the templates, their defaults, the invoker (by model id and retry config)
// and the output parser.
TEST(BuildLMRequestProcessorTest, BuildsFromAConfigurationMapping) {
  auto lmrp = build_lm_request_processor(
      {{"model_id", "openai-compatible/http://127.0.0.1:9/v1:m"},
       {"system_template", "In {language}"},
       {"user_template", "{filename}"},
       {"key_defaults", vexo::Map{{"language", "English"}}},
       {"output_parser_type", "json"},
       {"config", vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value({.timeout = 9})}}}});
  // The key set is the union of the placeholders of both templates.
  EXPECT_EQ(lmrp->prompt_builder->prompt_key_set(), (std::set<std::string>{"filename", "language"}));
  EXPECT_EQ(lmrp->prompt_builder->key_defaults(), (vexo::Map{{"language", "English"}}));
  EXPECT_EQ(lmrp->lm_invoker->class_name(), "OpenAIChatCompletionsLMInvoker");
  EXPECT_EQ(lmrp->lm_invoker->retry_config().timeout, 9);
  EXPECT_EQ(lmrp->output_parser, OutputParser::kJson);
  // A handle round trip yields the same pointer, not a copy.
  EXPECT_EQ(LMRequestProcessor::from_value(LMRequestProcessor::to_value(lmrp)), lmrp);

  const vexo::Kwargs base{{"model_id", "openai-compatible/http://127.0.0.1:9/v1:m"}, {"user_template", "u"}};
  // Copies base and overlays extra, so each check below differs from a valid mapping in one key.
  auto with = [&](vexo::Kwargs extra) {
    vexo::Kwargs k = base;
    k.update(extra);
    return k;
  };
  EXPECT_THROW(build_lm_request_processor({{"model_id", "openai-compatible/http://127.0.0.1:9/v1:m"}}),
               vexo_core::ValueError)
      << "a prompt template is required";
  // An output_parser_type of xml raises ValueError, unlike json.
  EXPECT_THROW(build_lm_request_processor(with({{"output_parser_type", "xml"}})), vexo_core::ValueError);
  // The key prompt is refused with TypeError, not ValueError.
  EXPECT_THROW(build_lm_request_processor(with({{"prompt", "p"}})), vexo_core::TypeError);
  EXPECT_THROW(build_lm_request_processor(with({{"model_id", "nonsense"}})), vexo_core::ValueError);
}

// The parser accepts a fenced block, tolerates surrounding spaces and gives null for non-JSON. The
// text is kept unchanged in every case.
TEST(LMRequestProcessorTest, JsonParserFillsStructuredOutput) {
  auto pb = std::make_shared<PromptBuilder>(PromptBuilderOptions{.user_template = "x"});
  for (const auto& [text, expected] : std::vector<std::pair<std::string, vexo::Value>>{
           {"```json\n{\"a\": 1}\n```", vexo::Map{{"a", 1}}},
           {" [1, 2] ", vexo::List{1, 2}},
           {"not json", nullptr}}) {
    SCOPED_TRACE(text);
    LMRequestProcessor lmrp(pb, std::make_shared<ScriptedInvoker>(std::deque{answer(text)}, 0),
                            OutputParser::kJson);
    const LMOutput out = vexo_core::run_blocking(lmrp.process({}));
    EXPECT_EQ(out.structured_output, expected);
    EXPECT_EQ(out.text, text);
  }
}

// The primary and both fallbacks have no retries, so each invoker is tried once. The primary's
// rate limit leads to the first fallback, whose connection error leads to the second, which
// answers.
TEST(FallbackLMRequestProcessorTest, TriesFallbacksInOrderOnlyAfterAnInvokerError) {
  auto pb = std::make_shared<PromptBuilder>(PromptBuilderOptions{.user_template = "About {topic}"});
  auto image = std::make_shared<Attachment>();
  // Returns both the processor and its invoker, so the calls each invoker received can be checked.
  auto processor = [&](std::deque<ScriptedInvoker::Step> steps) {
    auto invoker = std::make_shared<ScriptedInvoker>(std::move(steps), 0);
    return std::pair{std::make_shared<LMRequestProcessor>(pb, invoker), invoker};
  };
  auto [first, first_invoker] = processor({fail<APIConnectionError>()});
  auto [second, second_invoker] = processor({answer("from the second fallback")});
  auto primary = std::make_shared<ScriptedInvoker>(std::deque{fail<ProviderRateLimitError>()}, 0);
  FallbackLMRequestProcessor lmrp(pb, primary, {first, second});

  const LMOutput out =
      vexo_core::run_blocking(lmrp.process({{"topic", "cars"}}, {.extra_contents = {image}}));
  EXPECT_EQ(out.text, "from the second fallback");
  // All three got the same rendered user message and the same image, so variables and options are
  // passed on unchanged.
  for (auto* invoker : {primary.get(), first_invoker.get(), second_invoker.get()}) {
    ASSERT_EQ(invoker->calls.size(), 1u);
    const auto& user = invoker->calls[0].back();
    EXPECT_EQ(std::get<std::string>(user.contents[0]), "About cars") << "the same variables";
    EXPECT_EQ(std::get<AttachmentPtr>(user.contents[1]), image) << "the same options";
  }

  // Every fallback fails: the primary's error.
  lmrp.fallbacks = {first};
  try {
    vexo_core::run_blocking(lmrp.process({{"topic", "cars"}}));
    FAIL() << "no error";
  } catch (const BaseInvokerError& e) {
    EXPECT_EQ(e.type_name(), "ProviderRateLimitError");
  }
  // A missing prompt variable and errors outside the invoker family start no fallback.
  lmrp.fallbacks = {second};
  // The ValueError comes from rendering, before any invoker is called, so second is not tried.
  EXPECT_THROW(vexo_core::run_blocking(lmrp.process({})), vexo_core::ValueError);
  auto broken = std::make_shared<ScriptedInvoker>(
      std::deque<ScriptedInvoker::Step>{[]() -> std::string { throw vexo_core::RuntimeError("bug"); }}, 0);
  FallbackLMRequestProcessor other(pb, broken, {second});
  // RuntimeError is outside the invoker family, so second is not tried here either.
  EXPECT_THROW(vexo_core::run_blocking(other.process({{"topic", "x"}})), vexo_core::RuntimeError);
  // Still the one call from the first scenario.
  EXPECT_EQ(second_invoker->calls.size(), 1u);
  // Without fallbacks it is a plain processor.
  FallbackLMRequestProcessor alone(pb, std::make_shared<ScriptedInvoker>(std::deque{answer("ok")}, 0));
  EXPECT_EQ(vexo_core::run_blocking(alone.process({{"topic", "x"}})).text, "ok");
  // Unlike a null assigned to the list later, a null passed to the constructor raises TypeError.
  EXPECT_THROW(FallbackLMRequestProcessor(pb, primary, {nullptr}), vexo_core::TypeError);
}

TEST(FallbackLMRequestProcessorTest, SkipsANullFallbackPutInTheListLater) {
  auto pb = std::make_shared<PromptBuilder>(PromptBuilderOptions{.user_template = "x"});
  auto primary = std::make_shared<ScriptedInvoker>(std::deque{fail<ProviderRateLimitError>()}, 0);
  auto backup = std::make_shared<LMRequestProcessor>(
      pb, std::make_shared<ScriptedInvoker>(std::deque{answer("from the backup")}, 0));
  // Constructed without fallbacks, so the constructor's null check never sees the lists assigned
  // below.
  FallbackLMRequestProcessor lmrp(pb, primary);
  // Captures the named logger that the warnings go to.
  vexo_testing::ScopedLogCapture capture(
      vexo_core::LoggerManager().get_logger("vexo_inference.request_processor"));

  // The list is public: a null put there after construction is passed over.
  lmrp.fallbacks = {nullptr, backup};
  // The null at index 0 is skipped with one warning, and the backup answers.
  EXPECT_EQ(vexo_core::run_blocking(lmrp.process({})).text, "from the backup");
  // Only a null: nothing is tried, so the primary's error is raised after a second warning.
  lmrp.fallbacks = {nullptr};
  try {
    vexo_core::run_blocking(lmrp.process({}));
    FAIL() << "no error";
  } catch (const BaseInvokerError& e) {
    EXPECT_EQ(e.type_name(), "ProviderRateLimitError") << "the primary's error, as when every fallback fails";
  }
  // Two lines, one per process() call, both naming index 0.
  EXPECT_EQ(capture.handler().lines(),
            std::vector<std::string>(2, "WARNING:vexo_inference.request_processor:"
                                        "FallbackLMRequestProcessor skips fallback 0: it is null."));
}

}  // namespace
}  // namespace vexo_inference
