// Test doubles of the image transformer tests: a converter that records what
// it was asked and answers a chosen text result, a router that answers a
// chosen route and records the attachments it saw, and text results of each
// tag.
//
//   auto converter = std::make_shared<RecordingConverter>(caption_result({"a cat"}));
//   co_await transformer.transform(vexo::Bytes(png));
//   converter->calls[0].options.at("query").is_null();   // true
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_pipeline/router/base_router.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/caption_result.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_transformer::testing {

class RecordingConverter : public modality_converter::BaseModalityConverter {
 public:
  struct Call {
    vexo::Value source;
    vexo::Kwargs options;
  };
  explicit RecordingConverter(schema::TextResult answer)
      : BaseModalityConverter("RecordingConverter"), answer(std::move(answer)) {}

  asio::awaitable<schema::TextResult> convert(vexo::Value source, vexo::Kwargs options) override {
    calls.push_back({std::move(source), std::move(options)});
    co_return answer;
  }

  schema::TextResult answer;
  std::vector<Call> calls;
};

class ScriptedRouter : public vexo_pipeline::BaseRouter {
 public:
  ScriptedRouter(std::set<std::string> routes, std::string default_route, std::string answer)
      : BaseRouter(std::move(routes), std::move(default_route)), answer(std::move(answer)) {}

  asio::awaitable<std::string> route(vexo_inference::AttachmentPtr attachment) override {
    seen.push_back(std::move(attachment));
    co_return answer;
  }

  std::string answer;
  std::vector<vexo_inference::AttachmentPtr> seen;
};

inline schema::TextResult text_result(std::string text, std::string tag,
                                      schema::ResultMetadata metadata = std::nullopt) {
  schema::TextResult r;
  r.result = std::move(text);
  r.tag = std::move(tag);
  r.metadata = std::move(metadata);
  return r;
}

// A "captions" result whose metadata record holds `captions`.
inline schema::TextResult caption_result(const vexo::List& captions) {
  auto record = std::make_shared<schema::CaptionResult>(
      schema::CaptionResult::model_validate({{"captions", captions}}));
  std::string text;
  for (const vexo::Value& c : captions) text += (text.empty() ? "" : "\n") + c.as_string();
  return text_result(text, "captions", vexo::records::AnyRecord(record));
}

}  // namespace vexo_multimodal::modality_transformer::testing
