// Helpers of the hybrid captioner tests: captioners that answer from a script
// and record what they were given, a frame sampler that answers numbered
// still frames, and a flow context wired to them.
//
//   auto images = std::make_shared<ScriptedImageCaptioner>();
//   images->reply = [](std::size_t call) { return text_result("frame " + std::to_string(call)); };
//   FlowContext ctx = context_with({.image_captioner = images}, std::make_shared<FakeFrameSampler>(25));
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::testing {

using vexo::testing::run;

inline schema::TextResult text_result(std::string text, schema::ResultMetadata metadata = std::nullopt) {
  schema::TextResult r;
  r.result = std::move(text);
  r.tag = "caption";
  r.metadata = std::move(metadata);
  return r;
}

// What one scripted captioner call received.
struct CaptionCall {
  vexo::Value source;
  vexo::Kwargs kwargs;
};

// `reply(i)` answers the i-th call (counted from 0); it may throw.
using Reply = std::function<schema::TextResult(std::size_t call)>;

class ScriptedVideoCaptioner : public BaseVideoToCaption {
 public:
  ScriptedVideoCaptioner() : BaseVideoToCaption("ScriptedVideoCaptioner") {}
  Reply reply = [](std::size_t) { return text_result("a video"); };
  std::vector<CaptionCall> calls;

  asio::awaitable<schema::TextResult> convert(vexo::Value source, vexo::Kwargs options) override {
    calls.push_back({source, options});
    co_return reply(calls.size() - 1);
  }

 protected:
  asio::awaitable<VideoCaptionMetadataPtr> _get_captions(vexo_inference::AttachmentPtr,
                                                         schema::Caption, std::optional<double>,
                                                         vexo::Kwargs) override {
    co_return nullptr;
  }
};

class ScriptedImageCaptioner : public BaseImageToCaption {
 public:
  ScriptedImageCaptioner() : BaseImageToCaption("ScriptedImageCaptioner") {}
  Reply reply = [](std::size_t) { return text_result("an image"); };
  std::vector<CaptionCall> calls;

  asio::awaitable<schema::TextResult> convert(vexo::Value source, vexo::Kwargs options) override {
    calls.push_back({source, options});
    co_return reply(calls.size() - 1);
  }

 protected:
  asio::awaitable<std::string> _get_captions(vexo::Bytes, std::optional<std::string>,
                                             schema::Caption, vexo::Kwargs) override {
    co_return std::string();
  }
};

// Answers `frames` still frames "frame_000000.jpg", ... with "time_offset"
// i seconds (unless `with_offsets` is false) and "fps" 1.
class FakeFrameSampler : public media_toolkit::MediaToolkit {
 public:
  explicit FakeFrameSampler(std::size_t frames, bool with_offsets = true)
      : MediaToolkit("FakeFrameSampler", {"video/*"}), frames_(frames), with_offsets_(with_offsets) {}
  std::size_t calls = 0;

 protected:
  asio::awaitable<media_toolkit::MediaValue> _process(media_toolkit::MediaValue, vexo::Kwargs) override {
    ++calls;
    std::vector<vexo_inference::AttachmentPtr> out;
    for (std::size_t i = 0; i < frames_; ++i) {
      auto frame = std::make_shared<vexo_inference::Attachment>();
      frame->data = vexo::Bytes("jpeg " + std::to_string(i));
      frame->mime_type = "image/jpeg";
      frame->filename = "frame_" + std::string(6 - std::to_string(i).size(), '0') + std::to_string(i) + ".jpg";
      if (with_offsets_) frame->metadata.set("time_offset", static_cast<double>(i));
      frame->metadata.set("fps", 1);
      out.push_back(std::move(frame));
    }
    co_return out;
  }

 private:
  std::size_t frames_;
  bool with_offsets_;
};

inline vexo_inference::AttachmentPtr media(std::string mime_type, std::string data = "media") {
  auto a = std::make_shared<vexo_inference::Attachment>();
  a->data = vexo::Bytes(std::move(data));
  a->mime_type = std::move(mime_type);
  a->filename = "clip.mp4";
  return a;
}

inline std::shared_ptr<vexo_core::Logger> test_logger() {
  return vexo_core::LoggerManager().get_logger("vexo_multimodal.tests.hybrid");
}

// `ctx` with the test logger and, when given, `sampler` as its frame sampler.
inline FlowContext context_with(FlowContext ctx, MediaToolkitPtr sampler = nullptr) {
  if (!ctx.logger) ctx.logger = test_logger();
  if (sampler) ctx.processor_factories[std::string(UTILITY_FRAME_SAMPLER)] = [sampler] { return sampler; };
  return ctx;
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption::testing
