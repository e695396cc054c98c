// The language-model Mermaid converter: it sends the image to a request
// processor of the model-invocation library and returns the model's answer as
// the diagram text. A failure of the model call is logged and gives an empty
// diagram; it is never raised.
//
//   auto converter = LMBasedImageToMermaid::from_preset();   // "default" preset
//   auto result = co_await converter->convert(vexo::Value("/data/flow.png"));
//   result.result;   // "```mermaid\ngraph TD\n..." or "Unsupported"
//
// Prompt variables are taken from the Mermaid metadata ("diagram_type",
// "context") for the names the processor's prompt builder uses; the default
// prompts use none, so both stay metadata only. The option "event_emitter"
// reaches the processor unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_inference/request_processor/uses_lm_mixin.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/image_to_mermaid.h"

namespace vexo_multimodal::modality_converter {

class LMBasedImageToMermaid : public BaseImageToMermaid, public vexo_inference::UsesLM {
 public:
  // Stores the processor as given. Further keyword arguments are not
  // accepted: any key in `kwargs` throws vexo_core::TypeError.
  explicit LMBasedImageToMermaid(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                                 const vexo::Kwargs& kwargs = {});

  // Builds the converter from the Mermaid preset: the invoker from
  // `lm_invoker_kwargs` (default model and retry settings filled in), the
  // prompt builder from `prompt_builder_kwargs`; `kwargs` go to the
  // constructor. The caller's mappings are not changed. Throws
  // vexo_core::ValueError "Invalid preset name: <name>" for a preset other
  // than "default"; the invoker factory's and prompt builder's errors pass
  // unchanged.
  static std::shared_ptr<LMBasedImageToMermaid> from_preset(
      std::optional<std::string> preset_name = "default",
      std::optional<vexo::Kwargs> lm_invoker_kwargs = std::nullopt,
      std::optional<vexo::Kwargs> prompt_builder_kwargs = std::nullopt,
      const vexo::Kwargs& kwargs = {});

  // The constructor's one parameter: lm_request_processor (required; a
  // LMRequestProcessor::to_value handle or null). Other names or values raise
  // vexo_core::TypeError.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<LMBasedImageToMermaid> from_kwargs(const vexo::Kwargs& kwargs);

  // Renders the prompts and calls the model; set once, never replaced.
  const vexo_inference::LMRequestProcessorPtr lm_request_processor;

 protected:
  LMBasedImageToMermaid(std::string_view class_name,
                        vexo_inference::LMRequestProcessorPtr lm_request_processor);

  // The processor's answer text. Every failure of the call (cancellation
  // excepted) is logged at error level and gives the empty text.
  asio::awaitable<std::optional<std::string>> _get_mermaid(
      vexo::Bytes image_binary, vexo_multimodal::schema::Mermaid mermaid_data,
      vexo::Kwargs options) override;
};

}  // namespace vexo_multimodal::modality_converter
