// Public entries handed an empty pointer, callable or awaitable: each raises
// the error its component uses for a bad argument, before any work, never a
// crash or std::bad_function_call.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "vexo_multimodal/builder/converter_catalog.h"
#include "vexo_multimodal/builder/helper/build_converter_strategy.h"
#include "vexo_multimodal/builder/modality_converter_builder.h"
#include "vexo_multimodal/exceptions/configuration.h"
#if VEXO_TEST_GST_BASE
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#endif
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_test_support.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/utils/error_utils_async.h"
#include "vexo_multimodal/utils/image_codec.h"

namespace vexo_multimodal {
namespace {

namespace mc = modality_converter;
namespace hybrid = mc::hybrid_video_to_caption;
using vexo_inference::AttachmentPtr;
using vexo_inference::LMOutput;
using Segments = std::vector<vexo_core::AudioTranscript>;

// Minimal prompt builder with only a user template, used by the stub processor and by the
// set_prompt case.
std::shared_ptr<vexo_inference::PromptBuilder> make_prompt_builder() {
  return std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.user_template = "Transcribe."});
}

// Nothing listens on port 9 of loopback: a request that got out would fail
// with a connection error, not the error the cases expect.
constexpr const char* kNowhere = "http://127.0.0.1:9";

// Google invoker with a dummy key pointed at kNowhere, so a call that passed the argument check
// would fail to connect instead of reaching a service.
std::shared_ptr<vexo_inference::GoogleLMInvoker> google_invoker() {
  vexo_inference::GoogleLMInvokerOptions options;
  options.model_name = "gemini-test";
  options.api_key = "k";
  options.base_url = kNowhere;
  return std::make_shared<vexo_inference::GoogleLMInvoker>(options);
}

// Same setup for the OpenAI chat-completions invoker, written with designated initializers.
std::shared_ptr<vexo_inference::OpenAIChatCompletionsLMInvoker> openai_invoker() {
  return std::make_shared<vexo_inference::OpenAIChatCompletionsLMInvoker>(
      vexo_inference::OpenAIChatCompletionsLMInvokerOptions{
          .model_name = "gpt-test", .api_key = "k", .base_url = kNowhere});
}

// Answers every call with one transcript segment, without a model.
class OneSegmentProcessor : public vexo_inference::LMRequestProcessor {
 public:
  // The base constructor needs a prompt builder and an invoker; the invoker goes unused because
  // process is overridden.
  OneSegmentProcessor() : LMRequestProcessor(make_prompt_builder(), google_invoker()) {}
  // Ignores its inputs and returns structured output with one segment: "hi", 0.0 to 1.0, lang_id
  // "en". A case that fails therefore fails on its empty argument, not on model output.
  asio::awaitable<LMOutput> process(vexo::Map, vexo_inference::ProcessOptions) override {
    LMOutput out;
    out.text = "{}";
    out.structured_output = vexo::Map{
        {"audio_transcripts",
         vexo::List{vexo::Map{{"text", "hi"}, {"start_time", 0.0}, {"end_time", 1.0}, {"lang_id", "en"}}}}};
    co_return out;
  }
};

// A transcriber whose public processor was emptied after construction.
std::shared_ptr<mc::LMBasedAudioToTranscript> transcriber_without_processor() {
  // Built with a working processor and no post-processors; only afterwards is the public member
  // set to null, so construction itself sees a valid processor.
  auto transcriber = std::make_shared<mc::LMBasedAudioToTranscript>(std::make_shared<OneSegmentProcessor>(),
                                                                std::vector<mc::lm_based_audio_to_transcript::Postprocessor>{});
  transcriber->lm_request_processor = nullptr;
  return transcriber;
}

// One user message whose content is text plus a default-constructed, empty AttachmentPtr.
std::vector<vexo_inference::Message> message_with_null_attachment() {
  return {{vexo_inference::MessageRole::USER, {std::string("Describe."), AttachmentPtr{}}}};
}

// Flow context whose logger is explicitly null.
hybrid::FlowContext context_without_logger() {
  hybrid::FlowContext ctx;
  ctx.logger = nullptr;
  return ctx;
}

// Context with a real logger, so the case that uses it can only fail on its null video, not on a
// missing logger.
hybrid::FlowContext context_with_logger() {
  hybrid::FlowContext ctx;
  ctx.logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.empty_arguments_test");
  return ctx;
}

// One-byte video named v.mp4; its content never matters because every case using it expects the
// error before the video is read.
AttachmentPtr some_video() { return vexo_inference::Attachment::from_bytes(vexo::Bytes(std::string("v")), "v.mp4"); }

// True when the dynamic type of e is E or derives from E, so a subclass of the expected error also
// passes.
template <class E>
bool is(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

// One row: a label for the trace, a call expected to throw, a predicate for the expected type, and
// the name used in failure messages.
struct Case {
  const char* entry;
  std::function<void()> call;
  bool (*expected)(const std::exception&);
  const char* expected_name;
};

// Each row targets one public entry and hands it exactly one empty pointer, callable or awaitable,
// keeping the rest valid, so the error can only come from that emptiness.
TEST(EmptyArgumentsTest, EveryEntryRefusesAnEmptyArgumentWithItsLibraryError) {
  using exceptions::ComponentConfigError;
  std::vector<Case> cases = {
      {"LMBasedAudioToTranscript::set_prompt after lm_request_processor = nullptr",
       [] { transcriber_without_processor()->set_prompt(make_prompt_builder()); },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"LMBasedAudioToTranscript::convert after lm_request_processor = nullptr",
       [] {
         auto transcriber = transcriber_without_processor();
         // convert is awaited through run_blocking so an error raised inside the coroutine reaches
         // the try in the loop as an ordinary exception.
         vexo_core::run_blocking(transcriber->convert(vexo::Value(mc::lm_based_test::wav())));
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"LMBasedAudioToTranscript post-processor answering an empty awaitable",
       [] {
         // The post-processor's Awaitable wrapper returns a default-constructed awaitable that
         // holds no coroutine, and the converter is expected to report this as
         // ComponentConfigError.
         mc::lm_based_audio_to_transcript::Postprocessor step{
             .name = "hollow",
             .call = mc::lm_based_audio_to_transcript::Postprocessor::Awaitable(
                 [](Segments) { return asio::awaitable<std::optional<Segments>>{}; })};
         // A working processor here, so the only empty part is the post-processor's awaitable.
         mc::LMBasedAudioToTranscript transcriber(std::make_shared<OneSegmentProcessor>(),
                                              std::vector{std::move(step)});
         vexo_core::run_blocking(transcriber.convert(vexo::Value(mc::lm_based_test::wav())));
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"OpenAIChatCompletionsLMInvoker::invoke with a null attachment",
       [] {
         auto invoker = openai_invoker();
         // The null attachment sits inside otherwise valid content, and the invoker must refuse it
         // with ValueError, not a connection error from kNowhere.
         vexo_core::run_blocking(invoker->invoke(message_with_null_attachment()));
       },
       is<vexo_core::ValueError>, "ValueError"},
      {"GoogleLMInvoker::invoke with a null attachment",
       [] {
         auto invoker = google_invoker();
         vexo_core::run_blocking(invoker->invoke(message_with_null_attachment()));
       },
       is<vexo_core::ValueError>, "ValueError"},
      {"denormalize_video_caption_metadata(nullptr)",
       [] { mc::denormalize_video_caption_metadata(nullptr); }, is<vexo_core::ValueError>, "ValueError"},
      {"PostprocessorResult of an empty awaitable",
       [] { mc::PostprocessorResult result(asio::awaitable<vexo::Value>{}); }, is<vexo_core::ValueError>,
       "ValueError"},
      {"PostprocessorResult resolved twice",
       [] {
         // The first resolve consumes the moved-from result; the second resolve on the same object
         // is the call expected to raise ValueError.
         const auto answer = []() -> asio::awaitable<vexo::Value> { co_return vexo::Value(nullptr); };
         mc::PostprocessorResult result(answer());
         const auto resolve_twice = [&]() -> asio::awaitable<void> {
           co_await std::move(result).resolve();
           co_await std::move(result).resolve();
         };
         vexo_core::run_blocking(resolve_twice());
       },
       is<vexo_core::ValueError>, "ValueError"},
      {"KwargsBuildConfig::build of an empty class",
       [] { builder::KwargsBuildConfig{}.build(builder::ConverterClass{}); }, is<ComponentConfigError>,
       "ComponentConfigError"},
      {"LMRPBuildConfig::build of an empty class",
       [] {
         // A processor this configuration builds: only the class is wrong.
         const vexo::Map lmrp_config{{"model_id", "openai-compatible/http://127.0.0.1:9/v1:fake-vlm"},
                                     {"credentials", "sk-test"},
                                     {"user_template", "Describe."}};
         // The configuration names a fake model at kNowhere with test credentials, so building the
         // processor can work and only the empty ConverterClass is wrong.
         builder::LMRPBuildConfig{.lmrp_config = lmrp_config}.build(builder::ConverterClass{});
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"_resolve_converter_class of a null class",
       [] { builder::_resolve_converter_class(builder::ConverterRef(static_cast<const builder::ConverterClass*>(nullptr))); },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"_validate_kwargs_against_init of an empty class",
       [] { builder::_validate_kwargs_against_init(builder::ConverterClass{}, {}, vexo::Value("kwargs")); },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"ConverterCatalog::add of an empty class",
       [] {
         builder::ConverterCatalog catalog;
         // A class carrying a name but nothing else still counts as empty and must be refused with
         // ValueError.
         catalog.add("scratch.Empty", builder::ConverterClass{.name = "Empty"});
       },
       is<vexo_core::ValueError>, "ValueError"},
      {"FlowRegistry::register_flow of an empty handler",
       [] {
         hybrid::FlowRegistry registry("ScratchCaptioner");
         // A default-constructed FlowHandler holds no callable.
         registry.register_flow("scratch", hybrid::FlowHandler{});
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"flow_direct_lm_caption without a logger",
       [] {
         auto ctx = context_without_logger();
         // The video is present and the context's logger is null; the flow must refuse this before
         // any work.
         vexo_core::run_blocking(hybrid::flow_direct_lm_caption(ctx, some_video(), schema::Caption{}, {}));
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"flow_e2e_comprehensive without a video",
       [] {
         auto ctx = context_with_logger();
         // The logger is present and the video is nullptr.
         vexo_core::run_blocking(hybrid::flow_e2e_comprehensive(ctx, nullptr, schema::Caption{}, {}));
       },
       is<ComponentConfigError>, "ComponentConfigError"},
      {"wrap_non_vexo_errors of an empty awaitable",
       [] {
         // If the empty awaitable reached to_error, the result would be RuntimeError; the case
         // instead expects ValueError raised for the emptiness itself.
         const auto to_error = [](const std::exception&) { return vexo_core::RuntimeError("converted"); };
         vexo_core::run_blocking(utils::wrap_non_vexo_errors(to_error, asio::awaitable<int>{}));
       },
       is<vexo_core::ValueError>, "ValueError"},
      {"deprecated() marking an empty function",
       [] { vexo_core::deprecated({.deprecated_in = "0.1"})("old_hook", std::function<void()>{}); },
       is<vexo_core::ValueError>, "ValueError"},
      {"Image::from_rgb of no pixels",
       [] { utils::image_codec::Image::from_rgb(nullptr, 2, 2); }, is<utils::image_codec::ImageCodecError>,
       "ImageCodecError"},
  };
#if VEXO_TEST_GST_BASE
  // Added only when VEXO_TEST_GST_BASE is set, matching the conditional include of the GStreamer
  // processor header.
  cases.push_back({"run_pipeline_in_worker of empty work",
                   [] { vexo_core::run_blocking(media_toolkit::run_pipeline_in_worker({})); },
                   is<vexo_core::ValueError>, "ValueError"});
#endif
  // SCOPED_TRACE tags every failure with the row's label. Any exception not derived from
  // std::exception is not caught here and ends the test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    try {
      c.call();
      // Reached only when the call returned normally, which counts as a failure because every row
      // expects an error.
      ADD_FAILURE() << "no error; expected " << c.expected_name;
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.expected(e)) << "got " << vexo::exception_type_name(e) << ": " << e.what()
                                 << "; expected " << c.expected_name;
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal
