// The video captioner that asks one multimodal language model for the whole
// video: timed segments (captions, keyframes, transcripts) and a summary. One
// request per attempt goes through a request processor of the model-invocation
// library, the video first among the media sent and the caption options'
// context items after it; the JSON answer is checked against the video's
// duration, and an invalid answer is asked for again, up to `max_retries`
// attempts in all.
//
//   auto captioner = LMBasedVideoToCaption::from_preset();   // Gemini, 1 fps re-encode
//   auto r = co_await captioner->convert(vexo::Value("/data/talk.mp4"),
//                                        {{"language", "English"}, {"number_of_captions", 3}});
//   r.result;                                   // the video summary
//   std::get<vexo::Map>(*r.metadata).at("segments");   // times in seconds
//
// Prompt variables sent: "filename" (the video's file name, or a random
// "<uuid4>.mp4") and the caption options, limited to the names the prompt
// builder's templates use; a template variable nobody supplies raises
// MediaOperationConfigError before any request. The option "event_emitter"
// reaches the processor unchanged.
//
// Errors: library errors of the request (the invoker errors included) pass as
// the same object with the provider-call context added and are not retried;
// foreign failures are translated by video_caption_error_handling; an invalid
// answer is a MediaResultOperationError, retried without pause, the last one
// raised (after one warning per attempt and one error line).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_inference/request_processor/uses_lm_mixin.h"
#include "platform/vexo_inference/schema/lm_output.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"

namespace vexo_multimodal::modality_converter {

namespace lm_based_video_to_caption {
// How far, in seconds, a segment's end may lie beyond the video's duration.
inline constexpr double DURATION_TOLERANCE_SECONDS = 1.0;
// operation "modality_converter.convert", stage "result", modality "video",
// source_kind "attachment": the context of every invalid-answer error.
const vexo::Map& RESULT_DEBUG_INFO();
}  // namespace lm_based_video_to_caption

class LMBasedVideoToCaption : public BaseVideoToCaption, public vexo_inference::UsesLM {
 public:
  // `max_retries` below 1 raises ComponentConfigError (parameter
  // "max_retries"). `kwargs` may hold "postprocessors" (a list of
  // Postprocessor handles, or null) and "denormalize_time"; other keywords
  // are named in one warning and dropped. A null processor raises
  // ComponentConfigError (parameter "lm_request_processor"), after the
  // max_retries check; so does a captioning call that finds the processor,
  // or its prompt builder, replaced by null.
  explicit LMBasedVideoToCaption(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                                 VideoTransform transform = std::nullopt,
                                 std::int64_t max_retries = 2, vexo::Kwargs kwargs = {});
  // The keyword form (UsesLM::from_lm_components): "transform" (null or a
  // list of media_toolkit_to_value handles), "max_retries" and the further
  // keywords above, bound through init_spec().
  LMBasedVideoToCaption(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                        const vexo::Kwargs& kwargs);

  // lm_request_processor (an LMRequestProcessor handle), transform=None,
  // max_retries=2, **kwargs.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<LMBasedVideoToCaption> from_kwargs(const vexo::Kwargs& kwargs);

  // A captioner of the preset `preset_name` (only "default"; null counts as
  // "default"). `lm_invoker_kwargs` and `prompt_builder_kwargs` go to
  // preset_video_to_caption::get_preset_video_to_caption (never changed);
  // `kwargs` go to the constructor, and an "lm_invoker", "prompt_builder" or
  // "transform" among them replaces the preset's (a null "transform": no
  // chain). Library errors pass with the preset context added; value, type
  // and foreign invoker errors become the ComponentConfigError of
  // video_caption_error_handling::preset_error; others pass.
  static std::shared_ptr<LMBasedVideoToCaption> from_preset(
      std::optional<std::string> preset_name = std::string("default"),
      const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
      const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt,
      const vexo::Kwargs& kwargs = {});

  // Prompt builder plus invoker; read afresh by every call.
  vexo_inference::LMRequestProcessorPtr lm_request_processor;
  // Model attempts per call, the first included.
  std::int64_t max_retries = 2;

  // The prompt variables of one call: "filename" then every caption field,
  // keeping those the templates name.
  vexo::Map _build_prompt_params(const vexo_inference::Attachment& video_attachment,
                                 const schema::Caption& caption_data) const;
  // Raises MediaOperationConfigError naming, sorted, the template variables
  // that neither `prompt_params` nor the builder's key_defaults supply.
  void _check_prompt_variables(const vexo::Map& prompt_params) const;

  // The answer as a checked mapping: the structured output when the invoker
  // made one, else the text read as lenient JSON.
  vexo::Map _validate_response(const vexo_inference::LMOutput& response) const;
  // The same for text (read as lenient JSON), a mapping or any other value.
  vexo::Map _validate_response(const vexo::Value& response) const;
  // The caption metadata of a checked answer (times as the model gave them).
  VideoCaptionMetadataPtr _to_video_caption_metadata(const vexo::Map& response_dict,
                                                     std::optional<double> video_duration) const;
  // Sign, finiteness and range (below 2^63), M.SS form (while denormalize_time
  // is on), order and duration bound of each segment's times; raises at the
  // first offending segment.
  void _validate_segment_times(const std::vector<vexo_core::VideoSegment>& segments,
                               std::optional<double> video_duration) const;

  // One request: the processor's answer, or its failure kept inside the
  // library's errors.
  asio::awaitable<vexo_inference::LMOutput> _process_request(
      vexo::Map prompt_params, std::vector<vexo_inference::ContentItem> extra_contents,
      vexo::Value event_emitter);

 protected:
  asio::awaitable<VideoCaptionMetadataPtr> _get_captions(
      vexo_inference::AttachmentPtr video_attachment, schema::Caption caption_data,
      std::optional<double> video_duration, vexo::Kwargs options) override;

 private:
  // The checked constructor arguments.
  struct Bound {
    vexo_inference::LMRequestProcessorPtr lm_request_processor;
    VideoTransform transform;
    std::int64_t max_retries = 2;
    std::optional<std::vector<Postprocessor>> postprocessors{};
    vexo::Kwargs kwargs{};
  };
  static Bound _bind(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                     VideoTransform transform, std::int64_t max_retries, vexo::Kwargs kwargs);
  static Bound _bind(const vexo::Kwargs& kwargs);
  explicit LMBasedVideoToCaption(Bound bound);
};

}  // namespace vexo_multimodal::modality_converter
