// The image captioner that asks a multimodal language model for captions: one
// request per image through a request processor of the model-invocation
// library, the image first among the media sent and the caption options'
// context items after it.
//
//   auto captioner = LMBasedImageToCaption::from_preset(
//       "default", vexo::Kwargs{{"model_id", "openai/gpt-4o-mini"}});
//   auto r = co_await captioner->convert(vexo::Value("https://example.com/cat.jpg"),
//                                        {{"language", "English"}, {"number_of_captions", 3}});
//   r.result;   // the captions, one per line
//
// Prompt variables sent are "filename" (the image's file name, or
// "no_image_filename") and the caption options, limited to the names the
// prompt builder's templates use. The option "event_emitter" reaches the
// processor unchanged. Errors of the core family raised by the request (the
// invoker errors included) pass as the same object with the provider-call
// context added; time-outs, unfilled prompt variables and other failures
// become library errors; an answer without text raises
// MediaResultOperationError. Nothing is logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_inference/request_processor/uses_lm_mixin.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/preset_image_to_caption.h"

namespace vexo_multimodal::modality_converter {

namespace lm_based_image_to_caption {
// The formatter of every language-model captioner constructed without one: a
// free-text formatter of this module, distinct from the template's.
const CaptionOutputFormatterPtr& DEFAULT_FORMATTER();
}  // namespace lm_based_image_to_caption

class LMBasedImageToCaption : public BaseImageToCaption, public vexo_inference::UsesLM {
 public:
  // Neither argument is validated.
  explicit LMBasedImageToCaption(
      vexo_inference::LMRequestProcessorPtr lm_request_processor,
      CaptionOutputFormatterPtr formatter = lm_based_image_to_caption::DEFAULT_FORMATTER());
  // The keyword form of from_lm_components: "formatter" (a formatter handle,
  // BaseCaptionOutputFormatter::to_value). Other keywords, or a "formatter"
  // that is no formatter, throw vexo_core::TypeError.
  LMBasedImageToCaption(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                        const vexo::Kwargs& kwargs);

  // A captioner of the preset `preset_name` (an ImageCaptionPreset value;
  // absent or empty: "default"). `lm_invoker_kwargs` and
  // `prompt_builder_kwargs` go to the preset (the caller's mappings are not
  // changed), `kwargs` to the constructor; the preset's formatter is used and
  // cannot be replaced. An unknown preset raises ComponentConfigError
  // (parameter "preset_name"); errors of the core family pass with the
  // configure context added; plain type and value errors of the invoker
  // factory, prompt builder or constructor become ComponentConfigError
  // (parameter "LM invoker or prompt builder settings"); others pass.
  static std::shared_ptr<LMBasedImageToCaption> from_preset(
      std::optional<std::string> preset_name = std::string(ImageCaptionPreset::DEFAULT.value()),
      const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
      const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt,
      const vexo::Kwargs& kwargs = {});

  // The constructor's parameters: lm_request_processor (required; a
  // LMRequestProcessor::to_value handle or null) and formatter (a
  // BaseCaptionOutputFormatter::to_value handle; the default formatter when
  // omitted). Other values raise vexo_core::TypeError.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<LMBasedImageToCaption> from_kwargs(const vexo::Kwargs& kwargs);

  // Pairs the prompt builder with the invoker; read afresh by every request.
  vexo_inference::LMRequestProcessorPtr lm_request_processor;

 protected:
  LMBasedImageToCaption(std::string_view class_name,
                        vexo_inference::LMRequestProcessorPtr lm_request_processor,
                        CaptionOutputFormatterPtr formatter);

  asio::awaitable<std::string> _get_captions(vexo::Bytes image_binary,
                                             std::optional<std::string> filename,
                                             schema::Caption caption_data,
                                             vexo::Kwargs options) override;
};

}  // namespace vexo_multimodal::modality_converter
