// The flows of the hybrid video captioner, their building blocks, and the
// guard around every component call they make.
//
// Context attachments: small JSON files handed to a captioner next to the
// media in its "multimodal_context" (the transcripts of a chunk, the captions
// made so far), written as Python's json.dumps(indent=2, ensure_ascii=False)
// writes them, byte for byte.
//
// Captioner adaptation: every flow captions through _caption_source, which
// picks the configured captioner, calls it and answers caption metadata. A
// video with only an image captioner is sampled into still frames (1 per
// second) and captioned one frame per stride of FRAME_CAPTION_STRIDE frames,
// the rest of the stride and the earlier captions going along as context.
//
//   auto segments = co_await _wrap_unexpected_errors(
//       "video segmentation", "segmenter", std::nullopt, segmenter->process(video));
//
// Errors of the core family (every library error) leave the guard as the very
// same object; cancellation (operation_aborted) and throws that are not
// std::exceptions pass untouched. Any other std::exception becomes a
// media-operation error naming the operation and the component, with only the
// caught error's class name in its diagnostics ("error_type") and the caught
// error as its cause: its text appears nowhere in the new error.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/value/value.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/caption_error_handling.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"
#include "vexo_multimodal/utils/error_utils_async.h"

namespace vexo::records {
class ValidationError;
}
namespace vexo_multimodal::schema {
struct TextResult;
}

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {

using video_caption_error_handling::InvokerErrorScope;

// A visual window holds WINDOW_SIZE - 1 frames before the one captioned; a
// caption window holds the last WINDOW_SIZE captions.
inline constexpr std::size_t WINDOW_SIZE = 10;
// Sampled frames per captioned frame on the image-captioner path.
inline constexpr std::size_t FRAME_CAPTION_STRIDE = WINDOW_SIZE;
// Seconds one sampled frame stands for.
inline constexpr double DEFAULT_SEGMENT_DURATION = 1.0;

// The "description" sentences of the three caption files (they go to the model).
inline constexpr std::string_view PREVIOUS_CAPTIONS_DESCRIPTION =
    "Captions generated for the preceding video frames in chronological order. Use these to "
    "maintain narrative and descriptive consistency with what has already been described.";
inline constexpr std::string_view PREVIOUS_SEGMENT_CAPTIONS_DESCRIPTION =
    "Captions generated for the preceding video segments in chronological order. Use these to "
    "maintain narrative and descriptive consistency with what has already been described.";
inline constexpr std::string_view PREVIOUS_KEYFRAME_CAPTIONS_DESCRIPTION =
    "Captions generated for the preceding keyframes in this segment in chronological order. Use "
    "these to maintain narrative consistency across keyframes.";

namespace detail {
// operation "modality_converter.convert", stage "process", modality "video",
// source_kind "attachment".
const vexo::Map& PROCESS_DEBUG_INFO();
// The same four keys with stage "result".
const vexo::Map& RESULT_DEBUG_INFO();
// "audio transcription" / "Audio transcription" / "audio" / "the prompt or the audio".
const InvokerErrorScope& TRANSCRIPTION_SCOPE();
// "image caption" / "Image captioning" / "image" / "the prompt or the image".
const InvokerErrorScope& IMAGE_CAPTION_SCOPE();
}  // namespace detail

// The library error that replaces `error` (returned, already chained to it):
// an invoker error inside a scope that has `invoker_scope` is worded by
// invoker_request_error; a time-out becomes MediaOperationTimeoutError; a
// failed record validation MediaResultOperationError; anything else
// MediaOperationFailedError.
std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error,
                                     const std::optional<InvokerErrorScope>& invoker_scope = {});

// Awaits `block` under the guard described above and returns its result.
template <class T>
asio::awaitable<T> _wrap_unexpected_errors(std::string task, std::string component,
                                           std::optional<InvokerErrorScope> invoker_scope,
                                           asio::awaitable<T> block) {
  const auto to_library_error = [&](const std::exception_ptr& failure) {
    return _unexpected_error(task, component, failure, invoker_scope);
  };
  co_return co_await utils::wrap_non_vexo_errors(to_library_error, std::move(block));
}

// --- context attachments ---------------------------------------------------

// A processor's output as a list: a list as it stands (items untouched), a
// null attachment as an empty list, one attachment as a list of one.
std::vector<vexo_inference::AttachmentPtr> _to_attachment_list(media_toolkit::MediaValue raw);

namespace detail {
// What every flow needs before it starts: the context's logger and the video.
// A null one raises ComponentConfigError for the hybrid captioner.
void require_flow_inputs(const FlowContext& ctx, const vexo_inference::AttachmentPtr& video_attachment);
// `attachments` as they stand when none is null. A null item (a value that is
// not an Attachment) in a component's list answer is a bad answer:
// MediaResultOperationError for `task`, naming `component`, with the result
// context; it is raised outside the guard, so it reaches the caller as it is.
std::vector<vexo_inference::AttachmentPtr> require_attachments(
    std::vector<vexo_inference::AttachmentPtr> attachments, std::string_view task,
    std::string_view component);
}  // namespace detail

// "transcripts.json": a JSON array of the transcripts' dumps, in order; no
// attachment for no transcripts.
std::vector<vexo_inference::AttachmentPtr> _build_transcript_attachment(
    const std::vector<vexo_core::AudioTranscript>& transcripts);

// `filename`: {"description": description, "captions": [...]}, the captions
// as given; no attachment for no captions.
std::vector<vexo_inference::AttachmentPtr> _build_previous_captions_attachment(
    const std::vector<std::string>& captions, std::string_view description,
    std::string_view filename);

// A copy of `kwargs` whose "multimodal_context" is: the (at most
// WINDOW_SIZE - 1) frames before `frame_index`, then "previous_captions.json"
// of the last WINDOW_SIZE `previous_captions` (when there are any), then the
// items already there. A "multimodal_context" that is not a list raises
// vexo_core::TypeError. `kwargs` is left unchanged.
vexo::Kwargs _build_frame_context_kwargs(
    std::size_t frame_index, const std::vector<vexo_inference::AttachmentPtr>& frames,
    const vexo::Kwargs& kwargs,
    const std::optional<std::vector<std::string>>& previous_captions = std::nullopt);

// --- captioner adaptation ---------------------------------------------------

// Captions `source` with the configured captioner: a video with only an image
// captioner goes frame by frame, anything else straight to the video
// captioner (else the image captioner). Null without a captioner.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> _caption_source(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs);
// One call of the video captioner (else the image captioner) on the source's
// bytes, under the "video caption" / "image caption" guard.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> _caption_standard_source(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs);
// Samples the video into still frames and captions the last frame of every
// full stride: one segment per captioned frame, the captions joined as the
// summary. No frames raise MediaOperationFailedError.
asio::awaitable<vexo_core::VideoCaptionMetadata> _caption_video_with_image_captioner(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs);
// The frame indices _caption_video_with_image_captioner captions among
// `frame_count` frames: 9, 19, ... below the count, or the last frame when
// there is no full stride.
std::vector<std::size_t> _frame_caption_indices(std::size_t frame_count);
// A video captioner's answer as caption metadata: its validated segments and
// its summary (the result text when the summary is empty). Segments that are
// not a list, or a malformed one, raise MediaResultOperationError.
vexo_core::VideoCaptionMetadata _parse_video_captioner_result(const schema::TextResult& result);
// "Segment 0 keyframe 0 is missing time_offset." from the first issue of
// `error`; the offending value is never shown.
std::string _segment_error_detail(std::size_t index, const vexo::records::ValidationError& error);

// --- flows ------------------------------------------------------------------

// Each flow starts with detail::require_flow_inputs.
//
// The "direct_lm_caption" flow: the whole video to the configured captioner,
// with the explicitly set caption options over the keywords and the options'
// context list; an answer without caption text raises
// MediaResultOperationError.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> flow_direct_lm_caption(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const schema::Caption& caption_data, vexo::Kwargs kwargs);

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption

#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive.h"
