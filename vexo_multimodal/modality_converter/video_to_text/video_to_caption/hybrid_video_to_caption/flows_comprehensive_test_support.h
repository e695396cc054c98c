// Scripted components for the comprehensive-flow tests: a transcriber with
// and without a prompt context, media components whose answers a test
// writes, and a flow context whose log lines are captured.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/hybrid_test_support.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::testing {

using media_toolkit::MediaValue;
using vexo::testing::run;
using vexo_core::AudioTranscript;
using vexo_inference::Attachment;
using vexo_inference::AttachmentPtr;

// An attachment with the given MIME type, name, bytes and metadata.
inline AttachmentPtr attachment(std::string mime_type, std::string filename = "talk.mp4",
                           std::string bytes = "video bytes", vexo::Map metadata = {}) {
  auto a = std::make_shared<Attachment>();
  a->data = vexo::Bytes(std::move(bytes));
  a->mime_type = std::move(mime_type);
  a->filename = std::move(filename);
  a->metadata = std::move(metadata);
  return a;
}

// What a scripted component does with one call.
using Script = std::function<MediaValue(const MediaValue& input, const vexo::Kwargs& kwargs)>;

struct ScriptedCalls {
  std::vector<MediaValue> inputs;
  std::vector<vexo::Kwargs> kwargs;
};

// Runs `script` (by default: returns its input) and records the call.
template <class Base>
class Scripted : public Base {
 public:
  explicit Scripted(Script script = {})
      : media_toolkit::MediaToolkit("Scripted", media_toolkit::MediaToolkit::SUPPORTED_MIMETYPES()),
        script(std::move(script)) {}
  Script script;
  ScriptedCalls calls;

  asio::awaitable<MediaValue> process(MediaValue input, vexo::Kwargs kwargs = {}) override {
    calls.inputs.push_back(input);
    calls.kwargs.push_back(kwargs);
    if (!script) co_return input;
    co_return script(input, kwargs);
  }

 protected:
  asio::awaitable<MediaValue> _process(MediaValue input, vexo::Kwargs) override { co_return input; }
};

class PlainProcessor : public virtual media_toolkit::MediaToolkit {
 protected:
  PlainProcessor() : MediaToolkit("Scripted", SUPPORTED_MIMETYPES()) {}
};

class PlainSegmenter : public media_toolkit::BaseSegmenter {
 protected:
  PlainSegmenter() : MediaToolkit("Scripted", SUPPORTED_MIMETYPES()) {}
  asio::awaitable<std::vector<media_toolkit::Segment>> _segment(AttachmentPtr) override {
    co_return std::vector<media_toolkit::Segment>{};
  }
  asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr a, media_toolkit::Segment, int) override {
    co_return a;
  }
};

class PlainKeyframeExtractor : public media_toolkit::BaseKeyframeExtractor {
 protected:
  PlainKeyframeExtractor() : MediaToolkit("Scripted", SUPPORTED_MIMETYPES()) {}
  asio::awaitable<std::vector<vexo_core::Keyframe>> _extract(AttachmentPtr) override {
    co_return std::vector<vexo_core::Keyframe>{};
  }
  asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr a, vexo_core::Keyframe, int) override {
    co_return a;
  }
};

using ScriptedProcessor = Scripted<PlainProcessor>;
using ScriptedSegmenter = Scripted<PlainSegmenter>;
using ScriptedKeyframeExtractor = Scripted<PlainKeyframeExtractor>;

// A transcriber that records the bytes it was given and answers `answer`, or
// throws `error`.
class RecordingTranscriber : public ASRBasedAudioToTranscript {
 public:
  RecordingTranscriber() : ASRBasedAudioToTranscript("RecordingTranscriber") {}
  std::vector<std::string> sources;
  Segments answer;
  std::exception_ptr error;

 protected:
  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs) override {
    sources.push_back(audio_source.as_bytes().data);
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
};

// The same, taking a prompt context (each one it is given is kept).
class PromptableTranscriber : public RecordingTranscriber, public PromptContextAware {
 public:
  std::vector<vexo::Value> contexts;
  void set_prompt_context(const vexo::Value& prompt_context = {}) override {
    contexts.push_back(prompt_context);
  }
  void set_prompt(std::shared_ptr<const vexo_inference::PromptBuilder>) override {}
};

// A flow context on a captured logger.
struct CapturedContext {
  std::shared_ptr<vexo_core::Logger> logger =
      vexo_core::LoggerManager().get_logger("vexo_multimodal.test.hybrid_flows");
  vexo_testing::ScopedLogCapture capture{logger};
  FlowContext ctx{.logger = logger};

  std::vector<std::string> messages() { return capture.handler().messages(); }
  std::vector<vexo_core::LogRecord> records() { return capture.handler().records(); }
  void provide(std::string_view key, media_toolkit::MediaToolkitPtr processor) {
    ctx.processor_factories[std::string(key)] = [processor] { return processor; };
  }
};

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::testing
