// The LM-based transcriber with a scripted request processor: configuration,
// prompt context, source resolution, answer validation, failure translation
// and post-processors.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "platform/vexo_inference/request_processor/fallback_lm_request_processor.h"
#include "support/records/validation_error.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/exceptions/unexpected.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace lb = lm_based_audio_to_transcript;
using lb::Postprocessor;
namespace ex = exceptions;
using vexo_core::AudioTranscript;
using vexo_inference::LMOutput;
using vexo_inference::ProcessOptions;
using Segments = std::vector<AudioTranscript>;

using lm_based_test::wav;

// One segment map in the shape the model returns; lang may be null to stand for a missing
// language.
vexo::Map segment(std::string text, double start, double end, vexo::Value lang = "en") {
  return {{"text", std::move(text)}, {"start_time", start}, {"end_time", end}, {"lang_id", std::move(lang)}};
}

// The text is a placeholder: the converter reads segments from structured_output, and the finish
// reason goes in finish_details where its blocked checks look.
LMOutput answer(vexo::List segments, std::string finish = "STOP") {
  LMOutput out;
  out.text = "{}";
  out.structured_output = vexo::Map{{"audio_transcripts", std::move(segments)}};
  out.finish_details.set("finish_reason", finish);
  return out;
}

// Answers each call with `reply` (or throws what it throws) and records it.
class ScriptedProcessor : public vexo_inference::LMRequestProcessor {
 public:
  // Passes the builder and invoker to the base class, so the transcriber can read prompt_builder
  // and lm_invoker from it as from a real processor.
  ScriptedProcessor(std::shared_ptr<vexo_inference::PromptBuilder> pb,
                    std::shared_ptr<vexo_inference::BaseLMInvoker> invoker)
      : LMRequestProcessor(std::move(pb), std::move(invoker)) {}

  // Replaced per test to return another answer or to throw; the default is one segment "hello"
  // from 0 to 1.
  std::function<LMOutput()> reply = [] { return answer({segment("hello", 0, 1)}); };
  std::vector<vexo::Map> variables;
  std::vector<ProcessOptions> options;

  // Records every call's prompt variables and options and makes no network request, so tests can
  // check what the transcriber would have sent and whether it sent anything.
  asio::awaitable<LMOutput> process(vexo::Map v, ProcessOptions o) override {
    variables.push_back(std::move(v));
    options.push_back(std::move(o));
    co_return reply();
  }
};

// The key may be a value, empty or absent; the credentials predicate tests below use all three.
std::shared_ptr<vexo_inference::GoogleLMInvoker> google_invoker(std::optional<std::string> key = "k") {
  vexo_inference::GoogleLMInvokerOptions o;
  o.model_name = "gemini-test";
  o.api_key = std::move(key);
  return std::make_shared<vexo_inference::GoogleLMInvoker>(o);
}

std::shared_ptr<vexo_inference::PromptBuilder> builder(std::string user = "Transcribe.",
                                                       vexo::Map defaults = {}) {
  return std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.user_template = std::move(user), .key_defaults = std::move(defaults)});
}

// The default post-processor list is empty so tests see the processor's answer unchanged; pass
// std::nullopt to get the converter's default list.
struct Fixture {
  explicit Fixture(std::string user = "Transcribe.", vexo::Map defaults = {},
                   std::optional<std::vector<Postprocessor>> post = std::vector<Postprocessor>{})
      : processor(std::make_shared<ScriptedProcessor>(builder(std::move(user), std::move(defaults)), google_invoker())),
        transcriber(processor, std::move(post)) {}
  Segments convert(vexo::Value source, vexo::Kwargs options = {}) {
    return vexo_core::run_blocking(transcriber.convert(std::move(source), std::move(options)));
  }
  // Declared before transcriber because members are built in declaration order and transcriber's
  // initializer reads processor.
  std::shared_ptr<ScriptedProcessor> processor;
  LMBasedAudioToTranscript transcriber;
};

// The error `f` throws, rethrown as E; fails the test when it throws nothing else.
template <class E>
std::optional<E> error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected " << vexo::exception_type_name(e) << ": " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "no error";
  return std::nullopt;
}

// Matches a whole log message exactly, not a substring.
bool logged(vexo_testing::ScopedLogCapture& capture, const std::string& line) {
  const auto messages = capture.handler().messages();
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// ------------------------------------------------------------ configuration --

TEST(LMBasedTranscriberTest, ConstructionChecksTheProcessorAndSetsPostprocessors) {
  // A null processor is refused at construction, and the error's debug_info still carries the
  // default operation "unknown".
  auto e = error_of<ex::ComponentConfigError>([] { LMBasedAudioToTranscript(nullptr); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(),
            "LMBasedAudioToTranscript needs a valid lm_request_processor. Pass an LMRequestProcessor, or build "
            "the converter with from_preset or from_lm_components.");
  EXPECT_EQ(e->debug_info.get("operation", nullptr), vexo::Value("unknown"));
  // An invoker, a prompt builder or a plain map in the lm_request_processor slot are each refused
  // as config errors.
  for (const vexo::Value& wrong :
       {vexo_inference::BaseLMInvoker::to_value(google_invoker()), vexo_inference::PromptBuilder::to_value(builder()),
        vexo::Value(vexo::Map{{"model_id", "x"}})})
    EXPECT_THROW(LMBasedAudioToTranscript::from_kwargs({{"lm_request_processor", wrong}}), ex::ComponentConfigError);

  auto processor = std::make_shared<ScriptedProcessor>(builder(), google_invoker());
  LMBasedAudioToTranscript plain(processor);
  // Without an explicit list the converter installs exactly one post-processor, the timestamp
  // normaliser.
  ASSERT_EQ(plain.postprocessors.size(), 1u);
  EXPECT_EQ(plain.postprocessors[0].name, "normalize_transcript_timestamps");
  // prompt is the processor's own builder object, so both see the same templates.
  EXPECT_EQ(plain.prompt, processor->prompt_builder);
  // An explicit empty list is kept as given, turning off the default normaliser.
  EXPECT_TRUE(LMBasedAudioToTranscript(processor, std::vector<Postprocessor>{}).postprocessors.empty());
  // A subclass of LMRequestProcessor is accepted in from_kwargs, not only the base type.
  auto derived = std::make_shared<vexo_inference::FallbackLMRequestProcessor>(builder(), google_invoker());
  EXPECT_NO_THROW(LMBasedAudioToTranscript::from_kwargs(
      {{"lm_request_processor", vexo_inference::LMRequestProcessor::to_value(derived)}}));
  // An unknown keyword is a TypeError, not a config error.
  EXPECT_THROW(LMBasedAudioToTranscript::from_kwargs(
                   {{"lm_request_processor", vexo_inference::LMRequestProcessor::to_value(processor)}, {"formatter", 1}}),
               vexo_core::TypeError);
  const auto& spec = LMBasedAudioToTranscript::init_spec();
  EXPECT_EQ(spec.named_parameters(), (std::vector<std::string>{"lm_request_processor", "postprocessors"}));
}

TEST(LMBasedTranscriberTest, FromPresetJoinsThePresetPartsAndPassesKeywords) {
  // With no preset name the default preset is used, and extra keywords such as postprocessors
  // reach the constructor.
  auto t = LMBasedAudioToTranscript::from_preset(std::nullopt, vexo::Kwargs{{"api_key", "k"}}, std::nullopt,
                                                 {{"postprocessors", vexo::List{}}});
  EXPECT_TRUE(t->postprocessors.empty());
  EXPECT_EQ(t->prompt->user_template(), preset_audio_to_transcript::DEFAULT_USER_PROMPT);
  // The preset gives its invoker the AudioTranscripts response schema, so answers come back
  // structured.
  EXPECT_EQ(t->lm_request_processor->lm_invoker->response_schema(), AudioTranscripts::response_schema());
  EXPECT_THROW(LMBasedAudioToTranscript::from_preset("default", vexo::Kwargs{{"api_key", "k"}}, std::nullopt,
                                                     {{"formatter", 1}}),
               vexo_core::TypeError);
  EXPECT_THROW(LMBasedAudioToTranscript::from_preset("nope"), ex::ComponentConfigError);
}

TEST(LMBasedTranscriberTest, PromptContextIsReplacedWholeAndCopied) {
  Fixture f;
  auto& t = f.transcriber;
  // Both a null value and an empty map clear a context that was set just before.
  for (const vexo::Value& empty : {vexo::Value(), vexo::Value(vexo::Map{})}) {
    t.set_prompt_context(vexo::Map{{"a", 1}});
    t.set_prompt_context(empty);
    EXPECT_TRUE(t._prompt_context.empty());
  }
  t.set_prompt_context(vexo::Map{{"language", "id"}});
  t.clear_prompt_context();
  EXPECT_TRUE(t._prompt_context.empty());

  vexo::Map mine{{"language", "id"}};
  t.set_prompt_context(mine);
  mine.set("language", "en");
  EXPECT_EQ(t._prompt_context, (vexo::Map{{"language", "id"}})) << "a copy";
  // Each wrong type is refused with the same message, and the cache set before it stays as it was.
  for (const vexo::Value& wrong : {vexo::Value(vexo::List{vexo::List{"a", 1}}), vexo::Value("text"), vexo::Value(3)}) {
    auto e = error_of<ex::ComponentConfigError>([&] { t.set_prompt_context(wrong); });
    if (e) {
      EXPECT_EQ(e->message(),
                "LMBasedAudioToTranscript needs a valid prompt_context. Pass a dict that maps prompt variable "
                "names to values.");
    }
    EXPECT_EQ(t._prompt_context, (vexo::Map{{"language", "id"}})) << "the earlier cache stays";
  }
  t.set_prompt_context(vexo::Map{{"filename", "a"}});
  EXPECT_EQ(t._prompt_context, (vexo::Map{{"filename", "a"}})) << "never merged";
  // "history" is only refused when a conversion uses it, as
  // PromptContextOfTheCallOrTheCacheIsSentWhole shows.
  t.set_prompt_context(vexo::Map{{"history", 1}});  // accepted here, refused when used
}

TEST(LMBasedTranscriberTest, MissingValuesCredentialsPredicateAndDebugInfo) {
  // topic has a default, so of the three template variables only language and filename can be
  // missing.
  Fixture f("{language} {filename} {topic}", {{"topic", "t"}});
  // Keys the template does not use, such as "extra", are ignored; only variables with neither a
  // context value nor a default are returned.
  EXPECT_EQ(f.transcriber._missing_prompt_values({{"language", "id"}, {"extra", 1}}),
            (std::vector<std::string>{"filename"}));
  // With an empty context both variables without defaults come back, and not in their template
  // order.
  EXPECT_EQ(f.transcriber._missing_prompt_values({}), (std::vector<std::string>{"filename", "language"}));

  struct Case {
    std::string label;
    std::shared_ptr<vexo_inference::BaseLMInvoker> invoker;
    bool expected;
  };
  vexo_inference::OpenAIChatCompletionsLMInvokerOptions openai{.model_name = "m", .base_url = "http://127.0.0.1:9/v1"};
  // The predicate is true only for a Google invoker whose key is empty or absent; another
  // provider's invoker gives false whatever its credentials.
  const std::vector<Case> cases = {
      {"not a Google invoker", std::make_shared<vexo_inference::OpenAIChatCompletionsLMInvoker>(openai), false},
      {"Google with a key", google_invoker("k"), false},
      {"Google with an empty key", google_invoker(""), true},
      {"Google without a key", google_invoker(std::nullopt), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    f.processor->lm_invoker = c.invoker;
    EXPECT_EQ(f.transcriber._google_invoker_without_credentials(), c.expected);
  }

  // Without extra fields the debug info has operation and source_kind "unknown", the given stage
  // and modality "audio".
  EXPECT_EQ(lb::_debug_info("configure"), (vexo::Map{{"operation", "unknown"}, {"stage", "configure"},
                                                     {"modality", "audio"}, {"source_kind", "unknown"}}));
  EXPECT_EQ(lb::_debug_info("sniff", "bytes", {{"size_bytes", 10}}).get("size_bytes", nullptr), vexo::Value(10));
  // Extra fields are added last, so they can overwrite a standard field such as stage.
  EXPECT_EQ(lb::_debug_info("sniff", "bytes", {{"stage", "other"}}).get("stage", nullptr), vexo::Value("other"));
}

// ------------------------------------------------------------ answers --

TEST(LMBasedTranscriberTest, AnswersWithoutUsableSegmentsAreResultErrors) {
  auto record = std::make_shared<AudioTranscripts>();
  struct Case {
    std::string label;
    vexo::Value structured_output;
    std::string finish;
    std::string next_step;  // empty: segments come back
  };
  // The message ends in one of two next steps: the blocked one for a blocked finish reason, the
  // plain one otherwise.
  const std::string none(lb::_NO_RESULT_NEXT_STEP), blocked(lb::_BLOCKED_NEXT_STEP);
  // Only exact upper-case "SAFETY" and "SPII" finish reasons count as blocked, and they matter
  // only when no usable segments came back: valid segments are returned even with "SAFETY".
  const std::vector<Case> cases = {
      {"no structured output", nullptr, "STOP", none},
      {"no structured output, blocked", nullptr, "SAFETY", blocked},
      {"lower-case safety is not blocking", nullptr, "safety", none},
      {"an empty list", vexo::Map{{"audio_transcripts", vexo::List{}}}, "SPII", blocked},
      {"an empty record", AudioTranscripts::to_value(record), "STOP", none},
      {"segments not in a list", vexo::Map{{"audio_transcripts", segment("a", 0, 1)}}, "STOP", none},
      {"a text answer", "transcript", "STOP", none},
      {"blocked but with valid segments", vexo::Map{{"audio_transcripts", vexo::List{segment("a", 0, 1)}}},
       "SAFETY", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LMOutput out;
    out.structured_output = c.structured_output;
    out.finish_details.set("finish_reason", c.finish);
    if (c.next_step.empty()) {
      // A fresh Fixture per case keeps the processors of cases apart.
      EXPECT_EQ(Fixture().transcriber._extract_audio_transcripts(out).size(), 1u);
      continue;
    }
    auto e = error_of<ex::MediaResultOperationError>([&] { Fixture().transcriber._extract_audio_transcripts(out); });
    if (!e) continue;
    EXPECT_EQ(e->message(), "The audio transcription result is missing or has an unexpected format. " + c.next_step);
    EXPECT_EQ(e->debug_info.get("stage", nullptr), vexo::Value("result"));
    // These result errors carry no cause, as nothing was thrown underneath them.
    EXPECT_FALSE(e->cause());
  }
}

TEST(LMBasedTranscriberTest, SegmentsAreValidatedInOrderOrNotAtAll) {
  // Segments may already be records or still be maps; both are accepted, and a null lang_id
  // becomes std::nullopt.
  const AudioTranscript given{.text = "given", .start_time = 0, .end_time = 1};
  const Segments out = LMBasedAudioToTranscript::_validate_transcripts(vexo::Map{
      {"audio_transcripts", vexo::List{vexo::records::to_value(given), segment("mapped", 1, 2, nullptr)}}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], given);
  EXPECT_EQ(out[1].text, "mapped");
  EXPECT_EQ(out[1].lang_id, std::nullopt);

  // One malformed segment rejects the whole answer, not just that segment; the "SECRET-TEXT"
  // marker must not surface.
  auto e = error_of<ex::MediaResultOperationError>([] {
    LMBasedAudioToTranscript::_validate_transcripts(
        vexo::Map{{"audio_transcripts", vexo::List{segment("ok", 0, 1), vexo::Map{{"text", "SECRET-TEXT"}}}}});
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "The audio transcription result is missing or has an unexpected format. " +
                              std::string(lb::_BAD_SEGMENTS_NEXT_STEP));
  // The validation error is kept as the cause, while its details such as field names stay out of
  // debug_info.
  EXPECT_THROW(std::rethrow_exception(e->cause()), vexo::records::ValidationError);
  EXPECT_EQ(vexo::repr(vexo::Value(e->debug_info)).find("start_time"), std::string::npos)
      << "validation details stay out of debug_info";
}

// ------------------------------------------------------------ invoker errors --

TEST(LMBasedTranscriberTest, InvokerErrorsTranslateWithoutProviderText) {
  using namespace vexo_inference;
  // A marker placed in every provider message; the translated errors must not carry it in their
  // debug_info.
  const std::string secret = "provider said SECRET";
  struct Case {
    std::exception_ptr error;
    std::string type;
    std::string message;
  };
  auto make = [&](auto e) { return std::make_exception_ptr(e); };
  // Wraps a cause in an InvokerRuntimeError, as an invoker does when decoding or validating a
  // reply fails; a null cause makes a wrapper with none.
  auto runtime = [&](std::exception_ptr cause) {
    InvokerRuntimeError e("GoogleLMInvoker", secret);
    e.set_cause(std::move(cause));
    return std::make_exception_ptr(e);
  };
  const std::string failed = "The audio transcription operation failed: ";
  const std::string result = "The audio transcription result is missing or has an unexpected format. ";
  // Auth and missing-model errors become config errors, timeouts become timeout errors, and the
  // other known provider failures become failed-operation errors, each with its own next step.
  const std::vector<Case> cases = {
      {make(ProviderAuthError("GoogleLMInvoker", secret)), "ComponentConfigError",
       "LMBasedAudioToTranscript needs a valid api_key. Check the model provider's API key and try again."},
      {make(ModelNotFoundError("GoogleLMInvoker", secret)), "ComponentConfigError",
       "LMBasedAudioToTranscript needs a valid model. Check the model name, and that the API key can use that model."},
      {make(APITimeoutError("GoogleLMInvoker", secret)), "MediaOperationTimeoutError",
       "The audio transcription operation failed due to timeout: the LM request exceeded its time limit. Retry the "
       "request or increase the LM request timeout."},
      {make(ProviderRateLimitError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the model provider is rate-limiting requests. Wait and try again later."},
      {make(ProviderOverloadedError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the model provider is overloaded. Wait and try again later."},
      {make(ProviderInternalError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the model provider returned an internal error. Try again later."},
      {make(APIConnectionError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the model provider could not be reached. Check the network connection, then try again."},
      {make(ContextOverflowError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the audio is too long for the model. Use shorter audio, or a model that accepts longer input."},
      {make(ProviderInvalidArgsError("GoogleLMInvoker", secret)), "MediaOperationFailedError",
       failed + "the model provider rejected the request. Check the audio and the converter's model settings, "
                "then try again."},
      {runtime(std::make_exception_ptr(JSONDecodeError("SECRET"))), "MediaResultOperationError",
       result + std::string(lm_based_audio_to_transcript::_NO_RESULT_NEXT_STEP)},
      {runtime(std::make_exception_ptr(vexo_core::IndexError("SECRET"))), "MediaResultOperationError",
       result + std::string(lm_based_audio_to_transcript::_NO_RESULT_NEXT_STEP)},
      {runtime(std::make_exception_ptr(vexo::records::ValidationError("X", {}))), "MediaResultOperationError",
       result + std::string(lm_based_audio_to_transcript::_NO_RESULT_NEXT_STEP)},
      {runtime(std::make_exception_ptr(vexo_core::ValueError("SECRET"))), "MediaUnexpectedOperationError",
       "The LMBasedAudioToTranscript operation failed with InvokerRuntimeError: the model invocation failed. Try "
       "again, and contact the application owner if it persists."},
      {runtime(nullptr), "MediaUnexpectedOperationError",
       "The LMBasedAudioToTranscript operation failed with InvokerRuntimeError: the model invocation failed. Try "
       "again, and contact the application owner if it persists."},
      {make(ProviderConflictError("GoogleLMInvoker", secret)), "MediaUnexpectedOperationError",
       "The LMBasedAudioToTranscript operation failed with ProviderConflictError: the model invocation failed. Try "
       "again, and contact the application owner if it persists."},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.message.substr(0, 60));
    const std::exception_ptr translated = f.transcriber._translate_invoker_error(c.error);
    try {
      std::rethrow_exception(translated);
    } catch (const ex::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.type);
      EXPECT_EQ(e.message(), c.message);
      // Every translated error is marked with the provider_call stage and has no cause attached.
      EXPECT_EQ(e.debug_info.get("stage", nullptr), vexo::Value("provider_call"));
      EXPECT_EQ(vexo::repr(vexo::Value(e.debug_info)).find("SECRET"), std::string::npos);
      EXPECT_FALSE(e.cause());
    }
  }
  // A plain value error behind a Google invoker without credentials asks for them;
  // a JSON decoding error there still means an unusable reply.
  f.processor->lm_invoker = google_invoker(std::nullopt);
  EXPECT_THROW(std::rethrow_exception(
                   f.transcriber._translate_invoker_error(runtime(std::make_exception_ptr(vexo_core::ValueError("x"))))),
               ex::ComponentConfigError);
  EXPECT_THROW(std::rethrow_exception(
                   f.transcriber._translate_invoker_error(runtime(std::make_exception_ptr(JSONDecodeError("x"))))),
               ex::MediaResultOperationError);
}

// ------------------------------------------------------------ sources --

class LMBasedSourceTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory for the files it writes.
  LMBasedSourceTest() : dir_(vexo::tempfiles::TempDir::create("vexo-lmasr-test-")) {}
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
  vexo::tempfiles::TempDir dir_;
};

TEST_F(LMBasedSourceTest, SourcesResolveOrAreRefusedBeforeAnyRequest) {
  std::filesystem::create_directories(dir_.path() / "sub");
  // A real WAV file for the local path case, holding the same bytes the attachment check expects.
  std::ofstream(path("talk.wav"), std::ios::binary) << wav().data;
  const std::string long_piece(256, 'a');
  struct Case {
    std::string label;
    vexo::Value source;
    std::string type;  // "" for success
    std::string detail;  // source_path, valid_input or mime type
  };
  // URLs and directories are refused with a message that lists the accepted audio sources.
  const std::string refused_urls(lb::_VALID_AUDIO_SOURCES);
  // Inline text over 4096 characters, a data URI in any case, or a piece of 256 or more characters
  // is treated as base64 and refused, naming base64; shorter text is looked up as a path and
  // reported missing.
  const std::vector<Case> cases = {
      {"audio bytes", vexo::Bytes(wav()), "", ""},
      {"a local file", path("talk.wav"), "", ""},
      {"image bytes", vexo::Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), "MediaInputUnsupportedError",
       "image/png"},
      {"a data URI", "data:audio/wav;base64,UklGRg==", "MediaInputUnsupportedError", "base64"},
      {"a data URI in capitals", "DATA:audio/wav;base64,UklGRg==", "MediaInputUnsupportedError", "base64"},
      {"4097 characters", std::string(4097, 'a'), "MediaInputUnsupportedError", "base64"},
      {"a piece of 256 characters", "x/" + long_piece, "MediaInputUnsupportedError", "base64"},
      {"a long query on a URL", "https://cdn.example/a.wav?sig=" + long_piece, "MediaInputUnsupportedError", "base64"},
      {"an http URL of audio", "https://cdn.example/a.wav", "MediaInputInvalidError", refused_urls},
      {"a directory", path("sub"), "MediaInputInvalidError", refused_urls},
      {"a directory with a trailing slash", path("sub") + "/", "MediaInputInvalidError", refused_urls},
      {"4096 characters in short pieces",
       [] {
         // Pieces of 200 characters, each followed by a slash, cut to exactly 4096 characters, so
         // no piece reaches 256.
         std::string s;
         while (s.size() < 4096) s += std::string(200, 'b') + "/";
         return s.substr(0, 4096);
       }(),
       "MediaSourceNotFoundError", std::string(4096 - 20 * 201 + 0, 'b')},
      {"short base64 text", "UklGRiQAAABXQVZF/Zm10IBAAAAAQ", "MediaSourceNotFoundError", "Zm10IBAAAAAQ"},
      {"a missing file", path("gone/talk.wav"), "MediaSourceNotFoundError", "talk.wav"},
      {"a missing directory", path("gone/deeper/"), "MediaSourceNotFoundError", "deeper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    try {
      const Segments out = f.convert(c.source);
      EXPECT_EQ(c.type, "") << "converted";
      EXPECT_EQ(out.size(), 1u);
      // A resolved source reaches the processor as one attachment in extra_contents with the
      // file's bytes and an audio MIME type.
      ASSERT_EQ(f.processor->options.size(), 1u);
      ASSERT_EQ(f.processor->options[0].extra_contents.size(), 1u);
      const auto& a = std::get<vexo_inference::AttachmentPtr>(f.processor->options[0].extra_contents[0]);
      EXPECT_EQ(a->data, wav());
      EXPECT_TRUE(a->mime_type.starts_with("audio/")) << a->mime_type;
    } catch (const ex::MultimodalError& e) {
      EXPECT_EQ(e.type_name(), c.type) << e.message();
      // Every refused source fails before the processor is called, and none carries a cause.
      EXPECT_TRUE(f.processor->variables.empty()) << "no request";
      EXPECT_FALSE(e.cause());
      const std::string message = e.message();
      EXPECT_NE(message.find(c.detail), std::string::npos) << message;
      // Rejected bytes report their size and the sniff stage in debug_info.
      if (c.type == "MediaInputUnsupportedError" && c.detail == "image/png") {
        EXPECT_EQ(e.debug_info.get("size_bytes", nullptr), vexo::Value(16));
        EXPECT_EQ(e.debug_info.get("stage", nullptr), vexo::Value("sniff"));
      }
      if (c.type == "MediaInputUnsupportedError" && c.detail == "base64") {
        const auto& u = dynamic_cast<const ex::MediaInputUnsupportedError&>(e);
        // A base64 refusal tells the caller that only bytes and paths are accepted as input kinds.
        EXPECT_EQ(u.supported_input_kinds(), (std::vector<std::string>{"bytes", "path"}));
      }
    }
  }
}

TEST_F(LMBasedSourceTest, AnUnreadableFileIsAccessDeniedWithItsCause) {
  // Root reads files whatever their permissions, so the check would not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop reads";
  std::ofstream(path("locked.wav"), std::ios::binary) << wav().data;
  std::filesystem::permissions(path("locked.wav"), std::filesystem::perms::none);
  Fixture f;
  // An unreadable file is access denied, not missing, and its message names the file.
  auto e = error_of<ex::MediaSourceAccessDeniedError>([&] { f.convert(path("locked.wav")); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("locked.wav"), std::string::npos);
  // The read error is kept as the cause of the access-denied error.
  EXPECT_THROW(std::rethrow_exception(e->cause()), vexo_core::PermissionError);
}

// ------------------------------------------------------------ invocation --

TEST(LMBasedTranscriberTest, PromptContextOfTheCallOrTheCacheIsSentWhole) {
  // Both variables have defaults, so every call here can render without a context.
  Fixture f("{language} {topic}", {{"language", "en"}, {"topic", "t"}});
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("LMBasedAudioToTranscript"));
  f.transcriber.set_prompt_context(vexo::Map{{"language", "id"}});
  // An empty call context counts as none given, so the cached context is sent.
  f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{}}});
  // Options other than the context, such as the event emitter, are passed on to the processor.
  f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{{"topic", "x"}}}, {"event_emitter", "emitter"}});
  f.convert(vexo::Bytes(wav()));
  ASSERT_EQ(f.processor->variables.size(), 3u);
  EXPECT_EQ(f.processor->variables[0], (vexo::Map{{"language", "id"}}));
  EXPECT_EQ(f.processor->variables[1], (vexo::Map{{"topic", "x"}})) << "never merged";
  EXPECT_EQ(f.processor->options[1].event_emitter, vexo::Value("emitter"));
  EXPECT_EQ(f.processor->variables[2], (vexo::Map{{"language", "id"}})) << "the cache is kept";
  // The log line names only the keys of the context sent, not their values.
  EXPECT_TRUE(logged(capture, 
      "Invoking LM for transcription via LMRequestProcessor. prompt_context_keys=['topic']"));

  // A call context that is not a map is refused before any request.
  auto not_a_map = error_of<ex::MediaOperationConfigError>(
      [&] { f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::List{"language"}}}); });
  ASSERT_TRUE(not_a_map);
  EXPECT_EQ(not_a_map->message(),
            "LMBasedAudioToTranscript requires a prompt_context dict. Pass prompt_context as a dict that maps "
            "prompt variable names to values.");
  // set_prompt_context accepts "history", but a conversion refuses it as a reserved key.
  f.transcriber.set_prompt_context(vexo::Map{{"history", vexo::List{}}});
  auto reserved = error_of<ex::MediaOperationConfigError>([&] { f.convert(vexo::Bytes(wav())); });
  ASSERT_TRUE(reserved);
  EXPECT_EQ(reserved->message(), "LMBasedAudioToTranscript requires a prompt_context without reserved keys. " +
                                     std::string(lb::_RESERVED_KEYS_NEXT_STEP));
  EXPECT_EQ(f.processor->variables.size(), 3u) << "refused before any request";
}

TEST(LMBasedTranscriberTest, RequestFailuresAreNamedOrPassedUnchanged) {
  // filename has a default, so language and topic are the variables that can be missing.
  Fixture f("{language} {topic} {filename}", {{"filename", "f"}});
  // The processor's message is not used: the transcriber works out the missing variables from its
  // own context and defaults, so the marker never reaches the caller.
  f.processor->reply = []() -> LMOutput { throw vexo_core::ValueError("Missing required keys: SECRET"); };
  auto plural = error_of<ex::MediaOperationConfigError>([&] { f.convert(vexo::Bytes(wav())); });
  ASSERT_TRUE(plural);
  EXPECT_EQ(plural->message(), "LMBasedAudioToTranscript requires values for the prompt variables language, topic. "
                               "Pass them in prompt_context, or set them with set_prompt_context.");
  // The worded error replaces the value error rather than wrapping it.
  EXPECT_FALSE(plural->cause());
  // With topic supplied only language is missing, and the message switches to the singular form.
  auto singular = error_of<ex::MediaOperationConfigError>(
      [&] { f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{{"topic", "x"}}}}); });
  ASSERT_TRUE(singular);
  EXPECT_EQ(singular->message(), "LMBasedAudioToTranscript requires a value for the prompt variable language. Pass "
                                 "it in prompt_context, or set it with set_prompt_context.");
  // No variable missing: the value error itself.
  auto same = error_of<vexo_core::ValueError>(
      [&] { f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{{"topic", "x"}, {"language", "y"}}}}); });
  ASSERT_TRUE(same);
  EXPECT_EQ(same->type_name(), "ValueError");

  // A timeout from the processor becomes a timeout error that keeps the original as its cause.
  f.processor->reply = []() -> LMOutput { throw vexo_core::TimeoutError("took too long"); };
  auto timeout = error_of<ex::MediaOperationTimeoutError>(
      [&] { f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{{"topic", "x"}}}}); });
  ASSERT_TRUE(timeout);
  EXPECT_NE(timeout->message().find("the LM request exceeded its time limit"), std::string::npos);
  EXPECT_THROW(std::rethrow_exception(timeout->cause()), vexo_core::TimeoutError);

  // A core-family error (invoker errors included) is the same object, unchanged.
  static const auto thrown = std::make_shared<vexo_inference::ProviderRateLimitError>("GoogleLMInvoker", "slow down");
  f.processor->reply = []() -> LMOutput { throw *thrown; };
  try {
    f.convert(vexo::Bytes(wav()), {{"prompt_context", vexo::Map{{"topic", "x"}}}});
    ADD_FAILURE() << "no error";
  } catch (const vexo_inference::ProviderRateLimitError& e) {
    EXPECT_EQ(e.debug_info, thrown->debug_info) << "nothing added";
  }
}

TEST(LMBasedTranscriberTest, PostprocessorsRunInOrderPlainOrAwaited) {
  // Doubles each end time, so the scripted segment ending at 1 ends at 2.
  auto times_two = Postprocessor{"times_two", Postprocessor::Plain([](const Segments& s) -> std::optional<Segments> {
                                   Segments out = s;
                                   for (auto& seg : out) seg.end_time *= 2;
                                   return out;
                                 })};
  // Returning nothing keeps the previous output and logs a warning naming the post-processor; the
  // quote in the name is logged as given.
  auto nothing = Postprocessor{"keep'it", Postprocessor::Plain([](const Segments&) -> std::optional<Segments> {
                                 return std::nullopt;
                               })};
  // An awaitable post-processor is awaited in its place in the list; its added segment comes after
  // times_two, so its end time stays 6.
  auto later = Postprocessor{"later", Postprocessor::Awaitable([](Segments s) -> asio::awaitable<std::optional<Segments>> {
                               s.push_back({.text = "added", .start_time = 5, .end_time = 6});
                               co_return s;
                             })};
  // An empty list is a real result and replaces the transcripts, unlike returning nothing.
  auto emptied = Postprocessor{"emptied", Postprocessor::Plain([](const Segments&) -> std::optional<Segments> {
                                 return Segments{};
                               })};
  Fixture f("Transcribe.", {}, std::vector<Postprocessor>{times_two, nothing, later});
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("LMBasedAudioToTranscript"));
  const Segments out = f.convert(vexo::Bytes(wav()));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].end_time, 2);
  EXPECT_EQ(out[1].text, "added");
  EXPECT_TRUE(logged(capture, 
      "Postprocessor \"keep'it\" returned None but was expected to return transcripts; keeping the previous "
      "output unchanged."));
  EXPECT_TRUE(Fixture("Transcribe.", {}, std::vector<Postprocessor>{emptied}).convert(vexo::Bytes(wav())).empty());

  // The default normalises flat minutes-and-seconds times: 130 s is 1:30.
  Fixture normalised("Transcribe.", {}, std::nullopt);
  normalised.processor->reply = [] { return answer({segment("a", 0, 60), segment("b", 60, 130)}); };
  EXPECT_EQ(normalised.convert(vexo::Bytes(wav()))[1].end_time, 90);
}

TEST(LMBasedTranscriberTest, APostprocessorWithoutAFunctionIsAConfigErrorWhenGivenOrRun) {
  // Post-processors whose function objects are empty, one of each kind.
  const Postprocessor empties[] = {{"no_plain", Postprocessor::Plain{}},
                                   {"no_awaitable", Postprocessor::Awaitable{}}};
  for (const Postprocessor& empty : empties) {
    SCOPED_TRACE(empty.name);
    const std::string message = "LMBasedAudioToTranscript needs a valid postprocessors. Post-processor '" +
                                empty.name + "' has no function: give it a plain or an awaitable one.";
    // Given to the constructor, an empty post-processor is refused at the configure stage.
    auto given = error_of<ex::ComponentConfigError>(
        [&] { Fixture("Transcribe.", {}, std::vector<Postprocessor>{lb::NORMALIZE_TIMESTAMPS(), empty}); });
    ASSERT_TRUE(given);
    EXPECT_EQ(given->message(), message);
    EXPECT_EQ(given->debug_info.get("stage", nullptr), vexo::Value("configure"));

    // The list is public: one put there later fails the conversion that reaches it.
    Fixture f;
    f.transcriber.postprocessors.push_back(empty);
    auto run = error_of<ex::ComponentConfigError>([&] { f.convert(vexo::Bytes(wav())); });
    ASSERT_TRUE(run);
    EXPECT_EQ(run->message(), message);
    EXPECT_EQ(run->debug_info.get("stage", nullptr), vexo::Value("process"));
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
