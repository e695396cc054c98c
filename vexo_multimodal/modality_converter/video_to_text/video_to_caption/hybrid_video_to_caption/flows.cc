/*
 * Captions a video by handing it to one captioner, with errors turned into the module's media
 * errors. It first checks the flow inputs, then merges the caption data and its multimodal context
 * into the kwargs. A video source goes to the frame path when the context holds an image captioner
 * but no video captioner; otherwise it goes to whichever captioner is present. The frame path
 * samples frames and captions every stride-th one. Each of those calls gets a window of earlier
 * frames and earlier captions as context. Video captioner output is parsed from its metadata
 * "segments" and "video_summary" entries into VideoCaptionMetadata.
 */
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"

#include <algorithm>
#include <cstdlib>

#include "platform/vexo_core/utils/logger.h"
#include "platform/vexo_inference/exceptions.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "support/value/python_json.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/core.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_to_caption.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using exceptions::MediaOperationFailedError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaResultOperationError;

// Works on a copy, so the shared static debug maps passed in are never changed; an existing
// "error_type" key is overwritten.
vexo::Map with_error_type(const vexo::Map& context, const std::string& error_type) {
  vexo::Map info = context;
  info.set("error_type", error_type);
  return info;
}

// The error is taken by value so its cause can be set before it is moved into the returned
// exception_ptr.
template <class E>
std::exception_ptr chained(E error, const std::exception_ptr& cause) {
  error.set_cause(cause);
  return std::make_exception_ptr(std::move(error));
}

// The document is serialised with the Python-style JSON dump, and the text bytes become an
// attachment under the given filename.
vexo_inference::AttachmentPtr json_attachment(const vexo::Value& document, std::string_view filename) {
  std::string text = vexo::python_json_dumps(document);
  return vexo_inference::Attachment::from_bytes(vexo::Bytes(std::move(text)), std::string(filename));
}

// A context item holds either an attachment, turned into its value form, or a plain string.
vexo::Value context_item_value(const schema::ContextItem& item) {
  if (const auto* attachment = std::get_if<vexo_inference::AttachmentPtr>(&item))
    return vexo_inference::Attachment::to_value(*attachment);
  return vexo::Value(std::get<std::string>(item));
}

// A frame's "time_offset" in seconds: a number, or a numeric text.
double time_offset_of(const vexo_inference::Attachment& frame) {
  // A frame without "time_offset" counts as offset 0.0, so its segment is placed at the start of
  // the video.
  const vexo::Value* offset = frame.metadata.find("time_offset");
  return offset ? vexo::pytext::to_float(*offset) : 0.0;
}

}  // namespace

namespace detail {

// Built once on first call and shared by reference, so callers must copy it before adding keys, as
// with_error_type does.
const vexo::Map& PROCESS_DEBUG_INFO() {
  static const vexo::Map info = [] {
    vexo::Map m;
    m.set("operation", "modality_converter.convert");
    m.set("stage", "process");
    m.set("modality", "video");
    m.set("source_kind", "attachment");
    return m;
  }();
  return info;
}

const vexo::Map& RESULT_DEBUG_INFO() {
  static const vexo::Map info = [] {
    // Identical to the process info except that "stage" becomes "result".
    vexo::Map m = PROCESS_DEBUG_INFO();
    m.set("stage", "result");
    return m;
  }();
  return info;
}

// Error scopes describe a captioner to the invoker error handler; these two cover audio
// transcription and image captioning.
const InvokerErrorScope& TRANSCRIPTION_SCOPE() {
  static const InvokerErrorScope scope{.task = "audio transcription",
                                       .component = "Audio transcription",
                                       .media = "audio",
                                       .inputs = "the prompt or the audio"};
  return scope;
}

const InvokerErrorScope& IMAGE_CAPTION_SCOPE() {
  static const InvokerErrorScope scope{.task = "image caption",
                                       .component = "Image captioning",
                                       .media = "image",
                                       .inputs = "the prompt or the image"};
  return scope;
}

}  // namespace detail

// The order of checks decides the error kind: invoker errors (only when a scope is given), then
// timeouts, then validation errors, then a generic failure. An exception not derived from
// std::exception leaves held null, so every dynamic_cast fails and it falls to the generic
// failure.
std::exception_ptr _unexpected_error(std::string_view task, std::string_view component,
                                     const std::exception_ptr& error,
                                     const std::optional<InvokerErrorScope>& invoker_scope) {
  const std::string error_type = vexo::exception_type_name(error);
  const std::string task_text(task);
  const std::string component_text(component);
  const std::exception* held = nullptr;
  try {
    // held still points to a live object after the catch block, because error keeps owning the
    // exception.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    held = &e;
  } catch (...) {
  }
  // Without a scope, as in frame sampling, invoker errors are not handled here and fall through to
  // the later branches.
  if (invoker_scope && dynamic_cast<const vexo_inference::BaseInvokerError*>(held)) {
    return video_caption_error_handling::invoker_request_error(
        error, *invoker_scope, with_error_type(detail::PROCESS_DEBUG_INFO(), error_type));
  }
  if (dynamic_cast<const vexo_core::TimeoutError*>(held)) {
    return chained(
        MediaOperationTimeoutError(
            {.task = task_text,
             .reason = "the " + component_text + " exceeded its time limit",
             .next_step = "Retry the request, or increase the " + component_text + "'s time limit.",
             .debug_info = with_error_type(detail::PROCESS_DEBUG_INFO(), error_type)}),
        error);
  }
  // Validation errors mean bad output rather than a failed call, so they carry the "result" stage
  // debug info.
  if (dynamic_cast<const vexo::records::ValidationError*>(held)) {
    return chained(MediaResultOperationError(
                       {.task = task_text,
                        .next_step = "The " + component_text +
                                     " returned data in an unexpected format. Check the " +
                                     component_text + " output.",
                        .debug_info = with_error_type(detail::RESULT_DEBUG_INFO(), error_type)}),
                   error);
  }
  return chained(
      MediaOperationFailedError({.task = task_text,
                                 .reason = "the " + component_text + " failed unexpectedly",
                                 .debug_info = with_error_type(detail::PROCESS_DEBUG_INFO(),
                                                               error_type)}),
      error);
}

// --- context attachments ---------------------------------------------------------

std::vector<vexo_inference::AttachmentPtr> _to_attachment_list(media_toolkit::MediaValue raw) {
  // A list is returned as is, even if it holds null entries, which require_attachments rejects
  // later; a null single attachment becomes an empty list.
  if (auto* list = std::get_if<std::vector<vexo_inference::AttachmentPtr>>(&raw)) return std::move(*list);
  auto& single = std::get<vexo_inference::AttachmentPtr>(raw);
  if (!single) return {};
  return {std::move(single)};
}

namespace detail {

void require_flow_inputs(const FlowContext& ctx, const vexo_inference::AttachmentPtr& video_attachment) {
  // refuse always throws, so the first failing check ends the call and the logger check runs
  // first.
  const auto refuse = [](std::string parameter, std::string next_step) {
    throw exceptions::ComponentConfigError({.component = std::string(COMPONENT_NAME),
                                            .parameter = std::move(parameter),
                                            .next_step = std::move(next_step),
                                            .debug_info = CONFIG_DEBUG_INFO()});
  };
  if (!ctx.logger) refuse("flow context logger", "Give the flow context the captioner's logger.");
  if (!video_attachment) refuse("video attachment", "Pass the video as an Attachment.");
}

// The list is taken by value and returned unchanged; the first null entry raises a result error.
std::vector<vexo_inference::AttachmentPtr> require_attachments(
    std::vector<vexo_inference::AttachmentPtr> attachments, std::string_view task,
    std::string_view component) {
  for (const vexo_inference::AttachmentPtr& attachment : attachments) {
    if (attachment) continue;
    const std::string name(component);
    throw MediaResultOperationError(
        {.task = std::string(task),
         .next_step = "The " + name + " returned an item that is not an attachment. Check the " +
                      name + " output.",
         .debug_info = RESULT_DEBUG_INFO()});
  }
  return attachments;
}

}  // namespace detail

std::vector<vexo_inference::AttachmentPtr> _build_transcript_attachment(
    const std::vector<vexo_core::AudioTranscript>& transcripts) {
  // No transcripts means no attachment at all, rather than an attachment holding an empty JSON
  // list.
  if (transcripts.empty()) return {};
  vexo::List dumps;
  dumps.reserve(transcripts.size());
  for (const auto& transcript : transcripts) dumps.emplace_back(transcript.model_dump());
  return {json_attachment(vexo::Value(std::move(dumps)), TRANSCRIPT_FILENAME)};
}

std::vector<vexo_inference::AttachmentPtr> _build_previous_captions_attachment(
    const std::vector<std::string>& captions, std::string_view description,
    std::string_view filename) {
  // Empty captions yield no attachment; otherwise the JSON holds the description and the captions
  // in order.
  if (captions.empty()) return {};
  vexo::List texts(captions.begin(), captions.end());
  vexo::Map document;
  document.set("description", std::string(description));
  document.set("captions", std::move(texts));
  return {json_attachment(vexo::Value(std::move(document)), filename)};
}

vexo::Kwargs _build_frame_context_kwargs(std::size_t frame_index,
                                         const std::vector<vexo_inference::AttachmentPtr>& frames,
                                         const vexo::Kwargs& kwargs,
                                         const std::optional<std::vector<std::string>>& previous_captions) {
  // The frame window covers at most WINDOW_SIZE - 1 frames before frame_index, never the frame
  // itself. If WINDOW_SIZE were 3 and frame_index 5, start is 3 and frames 3 and 4 are added;
  // frame_index 1 gives start 0 and adds frame 0.
  const std::size_t start = frame_index >= WINDOW_SIZE - 1 ? frame_index - (WINDOW_SIZE - 1) : 0;
  vexo::List context;
  for (std::size_t i = start; i < frame_index && i < frames.size(); ++i)
    context.push_back(vexo_inference::Attachment::to_value(frames[i]));
  if (previous_captions && !previous_captions->empty()) {
    const auto& all = *previous_captions;
    // Only the last WINDOW_SIZE captions are kept: 7 captions with a window of 3 skips the first
    // 4.
    const std::size_t skip = all.size() > WINDOW_SIZE ? all.size() - WINDOW_SIZE : 0;
    const std::vector<std::string> window(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end());
    for (auto& attachment : _build_previous_captions_attachment(
             window, PREVIOUS_CAPTIONS_DESCRIPTION, PREVIOUS_CAPTIONS_FILENAME))
      context.push_back(vexo_inference::Attachment::to_value(attachment));
  }
  vexo::Kwargs out = kwargs;
  // Caller-given context items are appended after the frames and captions; a non-list value raises
  // a TypeError that mirrors Python's list concatenation message.
  if (const vexo::Value* existing = kwargs.find("multimodal_context")) {
    if (!existing->is_list()) {
      throw vexo_core::TypeError("can only concatenate list (not \"" + existing->type_name() +
                                 "\") to list");
    }
    for (const vexo::Value& item : existing->as_list()) context.push_back(item);
  }
  out.set("multimodal_context", std::move(context));
  return out;
}

// --- captioner adaptation ---------------------------------------------------------

asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> _caption_source(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs) {
  // Only a "video/" mime type paired with an image captioner and no video captioner takes the
  // frame path; every other case uses the standard path.
  const bool is_video_source = source->mime_type.starts_with("video/");
  const bool has_only_image_captioner = !ctx.video_captioner && ctx.image_captioner;
  if (is_video_source && has_only_image_captioner) {
    vexo_core::VideoCaptionMetadata metadata =
        co_await _caption_video_with_image_captioner(ctx, std::move(source), std::move(kwargs));
    co_return metadata;
  }
  co_return co_await _caption_standard_source(ctx, std::move(source), std::move(kwargs));
}

asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> _caption_standard_source(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs) {
  // No captioner at all gives nullopt, which the flow turns into a "no caption" error.
  if (!ctx.video_captioner && !ctx.image_captioner) co_return std::nullopt;
  const bool is_video_captioner = ctx.video_captioner != nullptr;
  // A video captioner given a non-video mime type only logs a warning and still proceeds; an empty
  // mime type logs nothing.
  if (is_video_captioner && !source->mime_type.empty() && !source->mime_type.starts_with("video/")) {
    ctx.logger->warning("%s", "Input is a segment/image with mime type " +
                                  vexo::pytext::repr_str(source->mime_type) +
                                  ", where it should be a video mime type instead. Proceeding "
                                  "with caution.");
  }
  const std::string kind = is_video_captioner ? "video" : "image";
  const InvokerErrorScope scope = is_video_captioner
                                      ? video_caption_error_handling::VIDEO_CAPTION_SCOPE()
                                      : detail::IMAGE_CAPTION_SCOPE();
  // When both captioners exist, the video captioner is chosen, matching is_video_captioner.
  BaseModalityConverter& captioner = is_video_captioner
                                         ? static_cast<BaseModalityConverter&>(*ctx.video_captioner)
                                         : static_cast<BaseModalityConverter&>(*ctx.image_captioner);
  vexo::Value media(source->data);
  schema::TextResult answer = co_await _wrap_unexpected_errors(
      kind + " caption", kind + " captioner", std::optional<InvokerErrorScope>(scope),
      captioner.convert(std::move(media), std::move(kwargs)));
  // An image captioner's text becomes the summary alone, with no segments.
  if (is_video_captioner) co_return _parse_video_captioner_result(answer);
  vexo_core::VideoCaptionMetadata metadata;
  metadata.video_summary = answer.result;
  co_return metadata;
}

// Indices are stride-1, 2*stride-1, and so on below frame_count: a stride of 3 with 7 frames gives
// 2 and 5. With fewer frames than the stride, only the last frame is used, and zero frames give no
// indices.
std::vector<std::size_t> _frame_caption_indices(std::size_t frame_count) {
  std::vector<std::size_t> indices;
  for (std::size_t i = FRAME_CAPTION_STRIDE - 1; i < frame_count; i += FRAME_CAPTION_STRIDE)
    indices.push_back(i);
  if (indices.empty() && frame_count > 0) indices.push_back(frame_count - 1);
  return indices;
}

namespace {

asio::awaitable<std::vector<vexo_inference::AttachmentPtr>> sample_frames(
    MediaToolkitPtr extractor, vexo_inference::AttachmentPtr source) {
  // Throwing inside the coroutine lets the caller's error wrapper turn the missing sampler into a
  // generic frame sampling failure.
  if (!extractor) throw vexo_core::RuntimeError("no frame sampler is available");
  media_toolkit::MediaValue sampled = co_await extractor->process(std::move(source));
  co_return _to_attachment_list(std::move(sampled));
}

}  // namespace

asio::awaitable<vexo_core::VideoCaptionMetadata> _caption_video_with_image_captioner(
    FlowContext& ctx, vexo_inference::AttachmentPtr source, vexo::Kwargs kwargs) {
  ctx.logger->warning(
      "%s",
      "Captioner is an image captioner but the input is a video. Auto-regressing to 1 fps before "
      "extracting each frame and performing captioning.");
  MediaToolkitPtr extractor = ctx.get_processor(UTILITY_FRAME_SAMPLER);
  // Frame sampling passes no invoker scope, so sampler invoker errors become timeout, result or
  // generic failures instead.
  std::vector<vexo_inference::AttachmentPtr> sampled = co_await _wrap_unexpected_errors(
      "frame sampling", "frame sampler", std::optional<InvokerErrorScope>(),
      sample_frames(std::move(extractor), std::move(source)));
  const std::vector<vexo_inference::AttachmentPtr> frames =
      detail::require_attachments(std::move(sampled), "frame sampling", "frame sampler");
  // An empty sample is refused here, so the caption loop below always has at least one frame.
  if (frames.empty()) {
    throw exceptions::MediaOperationFailedError(
        {.task = "frame sampling",
         .reason = "no frames were sampled from the video",
         .next_step = "Check that the video is readable, then try again.",
         .debug_info = detail::PROCESS_DEBUG_INFO()});
  }
  const std::optional<InvokerErrorScope> scope(detail::IMAGE_CAPTION_SCOPE());
  // Each captioned frame stands for FRAME_CAPTION_STRIDE sampled frames of
  // DEFAULT_SEGMENT_DURATION seconds each.
  constexpr double stride_duration =
      static_cast<double>(FRAME_CAPTION_STRIDE) * DEFAULT_SEGMENT_DURATION;
  std::vector<vexo_core::VideoSegment> segments;
  std::vector<std::string> previous_captions;
  // Frames are captioned one after another, because each caption joins the previous_captions
  // context of the next call.
  for (const std::size_t i : _frame_caption_indices(frames.size())) {
    const vexo_inference::AttachmentPtr& frame = frames[i];
    vexo::Kwargs frame_kwargs = _build_frame_context_kwargs(i, frames, kwargs, previous_captions);
    vexo::Value media(frame->data);
    schema::TextResult answer = co_await _wrap_unexpected_errors(
        "image caption", "image captioner", scope,
        ctx.image_captioner->convert(std::move(media), std::move(frame_kwargs)));
    std::string caption_text = answer.result;
    // An empty caption is left out of the context and gives a segment with timing but no caption
    // or keyframe.
    if (!caption_text.empty()) previous_captions.push_back(caption_text);
    const double time_offset = time_offset_of(*frame);
    vexo_core::VideoSegment segment;
    // The segment spans the stride that ends with this frame. If the stride were 3 and the
    // duration 1.0, offset 5 gives start 3 and end 6, and offset 1 gives start 0 after clamping.
    segment.start_time = std::max(0.0, time_offset - stride_duration + DEFAULT_SEGMENT_DURATION);
    segment.end_time = time_offset + DEFAULT_SEGMENT_DURATION;
    if (!caption_text.empty()) {
      segment.segment_caption = {caption_text};
      segment.keyframes = {vexo_core::Keyframe{.time_offset = time_offset, .caption = caption_text}};
    }
    segments.push_back(std::move(segment));
  }
  // The summary joins the first caption of every captioned segment with single spaces, in frame
  // order.
  std::string summary;
  for (const auto& segment : segments) {
    if (segment.segment_caption.empty()) continue;
    if (!summary.empty()) summary += ' ';
    summary += segment.segment_caption.front();
  }
  vexo_core::VideoCaptionMetadata metadata;
  metadata.video_summary = std::move(summary);
  metadata.segments = std::move(segments);
  co_return metadata;
}

vexo_core::VideoCaptionMetadata _parse_video_captioner_result(const schema::TextResult& result) {
  vexo::Map metadata_dict;
  if (result.metadata) {
    // Metadata that is absent or not a map is treated as an empty map, which leaves no segments
    // and no summary.
    if (const auto* map = std::get_if<vexo::Map>(&*result.metadata)) metadata_dict = *map;
  }
  const auto result_error = [](std::string next_step) {
    return exceptions::MediaResultOperationError({.task = "video caption",
                                                  .next_step = std::move(next_step),
                                                  .debug_info = detail::RESULT_DEBUG_INFO()});
  };
  std::vector<vexo_core::VideoSegment> segments;
  // Missing "segments" gives an empty list, and a non-list raises an error. Otherwise each entry
  // is validated in order, and the first invalid one aborts with its index and the validation
  // error as cause.
  if (const vexo::Value* raw_segments = metadata_dict.find("segments")) {
    if (!raw_segments->is_list())
      throw result_error("The segments are not a list. Check the video captioner output.");
    const vexo::List& raw = raw_segments->as_list();
    for (std::size_t index = 0; index < raw.size(); ++index) {
      try {
        segments.push_back(vexo_core::VideoSegment::model_validate(raw[index]));
      } catch (const vexo::records::ValidationError& failure) {
        auto error = result_error(_segment_error_detail(index, failure) +
                                  " Check the video captioner output.");
        error.set_cause(std::current_exception());
        throw error;
      }
    }
  }
  vexo_core::VideoCaptionMetadata metadata;
  // A null summary is skipped; anything else is passed through the record's own validation.
  if (const vexo::Value* summary = metadata_dict.find("video_summary"); summary && !summary->is_null()) {
    // A summary of another kind is refused by the record itself.
    metadata.video_summary =
        vexo_core::VideoCaptionMetadata::model_validate(vexo::Map{{"video_summary", *summary}})
            .video_summary;
  }
  // If no summary came from the metadata, the captioner's plain result text is used instead.
  if (metadata.video_summary.empty() && !result.result.empty()) metadata.video_summary = result.result;
  metadata.segments = std::move(segments);
  return metadata;
}

// The message is built from the first issue's location. All parts but the last form a path, each
// with one trailing 's' dropped, and the last part names the field. For index 2 and loc
// ["keyframes", 0, "caption"], the path is "keyframe 0", giving "Segment 2 keyframe 0 has an
// invalid caption." A "missing" issue gives "is missing caption." instead.
std::string _segment_error_detail(std::size_t index, const vexo::records::ValidationError& error) {
  const std::string segment = "Segment " + std::to_string(index);
  if (error.issues().empty() || error.issues().front().loc.empty())
    return segment + " is not a valid segment.";
  const vexo::records::ValidationIssue& issue = error.issues().front();
  const vexo::List& loc = issue.loc;
  const auto text_of = [](const vexo::Value& v) { return v.is_string() ? v.as_string() : vexo::str(v); };
  std::string path;
  for (std::size_t i = 0; i + 1 < loc.size(); ++i) {
    std::string part = text_of(loc[i]);
    if (part.ends_with('s')) part.pop_back();
    path += (path.empty() ? "" : " ") + part;
  }
  // Strip removes the trailing space left when loc has a single part and the path is empty.
  const std::string prefix(vexo::pytext::strip(segment + " " + path));
  const std::string field = text_of(loc.back());
  if (issue.type == "missing") return prefix + " is missing " + field + ".";
  return prefix + " has an invalid " + field + ".";
}

// --- flows ------------------------------------------------------------------------

asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> flow_direct_lm_caption(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const schema::Caption& caption_data, vexo::Kwargs kwargs) {
  // Inputs are checked before the first log call, because the logger itself may be null.
  detail::require_flow_inputs(ctx, video_attachment);
  ctx.logger->debug("%s", "Flow: DIRECT_LM_CAPTION \u2014 delegating entirely to captioner");
  vexo::Kwargs caption_kwargs = std::move(kwargs);
  // Only the fields set in caption_data override the caller's kwargs. The set call below then
  // replaces any multimodal_context those kwargs or the dump carried.
  caption_kwargs.update(caption_data.model_dump({.exclude_unset = true}));
  vexo::List context;
  context.reserve(caption_data.multimodal_context.size());
  for (const auto& item : caption_data.multimodal_context) context.push_back(context_item_value(item));
  caption_kwargs.set("multimodal_context", std::move(context));

  std::optional<vexo_core::VideoCaptionMetadata> answer =
      co_await _caption_source(ctx, std::move(video_attachment), std::move(caption_kwargs));
  // A missing answer, or one that _has_caption_text rejects, becomes a result error naming the
  // captioner kind.
  if (!answer || !BaseVideoToCaption::_has_caption_text(*answer)) {
    const std::string kind = ctx.video_captioner ? "video" : "image";
    throw exceptions::MediaResultOperationError(
        {.task = "video caption",
         .next_step = "The " + kind + " captioner returned no caption. Check the selected captioner, "
                      "then try again.",
         .debug_info = detail::RESULT_DEBUG_INFO()});
  }
  // Only the summary and segments are carried over into a fresh record; any other field keeps its
  // default.
  vexo_core::VideoCaptionMetadata metadata;
  metadata.video_summary = std::move(answer->video_summary);
  metadata.segments = std::move(answer->segments);
  co_return metadata;
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
