// Helpers of the video captioning tests: tiny video bytes, a transform
// component that tags what passes through it, and a request processor that
// answers from a script instead of a model.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "support/value/value.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"

namespace vexo_multimodal::modality_converter::testing {

using vexo::testing::run;

// An MP4 file type box: enough for the content sniffer to call it video/mp4,
// not enough for any container parser.
inline vexo::Bytes tiny_mp4() {
  static const char box[] = "\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom\0\0\0\x08" "free";
  return vexo::Bytes(std::string(box, sizeof box - 1));
}

// A component that returns a copy of its input with `tag` appended to the
// file name, and records the file names it received.
class Tagger : public virtual media_toolkit::MediaToolkit {
 public:
  Tagger(std::string tag, std::shared_ptr<std::vector<std::string>> seen)
      : MediaToolkit("Tagger", MediaToolkit::SUPPORTED_MIMETYPES()),
        tag_(std::move(tag)),
        seen_(std::move(seen)) {}

 protected:
  asio::awaitable<media_toolkit::MediaValue> _process(media_toolkit::MediaValue input,
                                                      vexo::Kwargs) override {
    auto in = media_toolkit::single_attachment(input);
    seen_->push_back(in->filename);
    auto out = std::make_shared<vexo_inference::Attachment>(*in);
    out->filename += tag_;
    co_return out;
  }

 private:
  std::string tag_;
  std::shared_ptr<std::vector<std::string>> seen_;
};

// A request processor whose answers come from a script: each call takes the
// next step (the last one repeats), which returns an answer or throws.
class ScriptedProcessor : public vexo_inference::LMRequestProcessor {
 public:
  using Step = std::function<vexo_inference::LMOutput()>;
  struct Call {
    vexo::Map prompt_variables;
    std::vector<vexo_inference::ContentItem> extra_contents;
    vexo::Value event_emitter;
  };

  explicit ScriptedProcessor(std::vector<Step> steps,
                             vexo_inference::PromptBuilderOptions prompts = default_prompts())
      : LMRequestProcessor(std::make_shared<vexo_inference::PromptBuilder>(std::move(prompts)),
                           vexo_inference::build_lm_invoker({{"model_id", "google/gemini-2.5-flash"},
                                                             {"credentials", "unused-key"}})),
        steps_(steps.begin(), steps.end()) {}

  static vexo_inference::PromptBuilderOptions default_prompts() {
    return {.system_template = "Captions in {language}, {number_of_captions} each.",
            .user_template = "Video {filename}."};
  }
  static Step answer(std::string text) {
    return [text] { return vexo_inference::LMOutput{.text = text}; };
  }
  template <class E>
  static Step fail(E error) {
    return [error]() -> vexo_inference::LMOutput { throw error; };
  }
  // Throws the very object `error` holds, at every call.
  static Step rethrow(std::exception_ptr error) {
    return [error]() -> vexo_inference::LMOutput { std::rethrow_exception(error); };
  }

  asio::awaitable<vexo_inference::LMOutput> process(vexo::Map prompt_variables,
                                                    vexo_inference::ProcessOptions options) override {
    calls.push_back({prompt_variables, options.extra_contents, options.event_emitter});
    Step step = steps_.front();
    if (steps_.size() > 1) steps_.pop_front();
    co_return step();
  }

  std::vector<Call> calls;

 private:
  std::deque<Step> steps_;
};

}  // namespace vexo_multimodal::modality_converter::testing
