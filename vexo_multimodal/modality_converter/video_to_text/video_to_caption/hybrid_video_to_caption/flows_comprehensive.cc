// The comprehensive flow follows the progress-aware frame captioning method:
// every chunk, and every keyframe inside it, is captioned with what came
// before it as context.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows_comprehensive.h"

#include <cstdlib>
#include <exception>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/gst_backend.h"
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prompt_context_aware.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/utils/time_utils.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using vexo_core::AudioTranscript;
using vexo_inference::AttachmentPtr;

// `path` without its last extension, by POSIX rules.
std::string without_extension(const std::string& path) {
  // Splits at the last slash so that a dot in a directory name is never taken as the extension:
  // "clips.v2/talk" stays whole, while "a/b.tar.gz" becomes "a/b.tar".
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return path;
  // Dots that open the name are not an extension, so ".bashrc" and "..." come back unchanged.
  // "..x.y" loses only ".y", because its last dot comes after the first non-dot character.
  const std::size_t first_non_dot = path.find_first_not_of('.', name_start);
  if (first_non_dot == std::string::npos || dot <= first_non_dot) return path;
  return path.substr(0, dot);
}

// The metadata value under `key`, or null.
vexo::Value metadata_value(const vexo_inference::Attachment& a, std::string_view key) {
  // Checks for an empty map before the lookup. A missing key and an empty map both give a null
  // Value, which callers read as "use the default".
  if (a.metadata.empty()) return {};
  const vexo::Value* v = a.metadata.find(key);
  return v ? *v : vexo::Value();
}

// Whether a later step reads the pictures of the chunks.
bool pictures_needed(const FlowContext& ctx) {
  // When this is false, the transcript path skips clipping and reuses the whole video as every
  // chunk, since nothing later would look at the chunk pictures.
  return ctx.keyframe_extractor || ctx.video_captioner || ctx.image_captioner;
}

// The keywords of one captioning request: `kwargs`, the explicitly set
// caption options over them, and "multimodal_context" = `own_context` then the
// options' own context items.
vexo::Kwargs caption_request_kwargs(const vexo::Kwargs& kwargs, const schema::Caption& caption_data,
                                    const std::vector<AttachmentPtr>& own_context = {}) {
  // Options that were set explicitly overwrite keywords of the same name; options left unset keep
  // the caller's keywords.
  vexo::Kwargs out = kwargs;
  out.update(caption_data.model_dump({.exclude_unset = true}));
  // The model gets the context in this order: the flow's own items (frames, transcripts, earlier
  // captions) first, then the options' items as given. Attachments are turned into values and text
  // items stay strings.
  vexo::List context;
  context.reserve(own_context.size() + caption_data.multimodal_context.size());
  for (const AttachmentPtr& a : own_context) context.push_back(vexo_inference::Attachment::to_value(a));
  for (const schema::ContextItem& item : caption_data.multimodal_context) {
    if (const auto* a = std::get_if<AttachmentPtr>(&item)) {
      context.push_back(vexo_inference::Attachment::to_value(*a));
    } else {
      context.push_back(std::get<std::string>(item));
    }
  }
  // Replaces any "multimodal_context" the copy took from the keywords or from the options dump, so
  // the list built here is the only one sent.
  out.set("multimodal_context", std::move(context));
  return out;
}

// The last WINDOW_SIZE entries of `captions`.
std::vector<std::string> last_window(const std::vector<std::string>& captions) {
  // Keeps the newest captions: with 13 captions, from is 3 and entries 3 to 12 remain; with 10 or
  // fewer, all are kept.
  const std::size_t from = captions.size() > WINDOW_SIZE ? captions.size() - WINDOW_SIZE : 0;
  return {captions.begin() + static_cast<std::ptrdiff_t>(from), captions.end()};
}

// Wraps the windowed captions of earlier chunks in the segment-captions file. An empty history
// gives no attachment, so the first chunk carries none.
std::vector<AttachmentPtr> segment_captions_attachment(const std::vector<std::string>& previous) {
  return _build_previous_captions_attachment(last_window(previous),
                                             PREVIOUS_SEGMENT_CAPTIONS_DESCRIPTION,
                                             PREVIOUS_SEGMENT_CAPTIONS_FILENAME);
}

// The clipper's answer. A context without a clipper (its factory gave none)
// fails here, inside the caller's guard, like any other clipper failure.
asio::awaitable<media_toolkit::MediaValue> clip_video(MediaToolkitPtr clipper,
                                                      media_toolkit::MediaValue input,
                                                      vexo::Kwargs call) {
  // The throw happens inside this coroutine rather than before it is called, so it surfaces when
  // the guard awaits the body and is converted like any error the clipper itself raises.
  if (!clipper) throw vexo_core::RuntimeError("no video clipper is available");
  co_return co_await clipper->process(std::move(input), std::move(call));
}

// Joins the lists in argument order; the unary fold over + needs at least one list.
template <class... Lists>
std::vector<AttachmentPtr> concat(const Lists&... lists) {
  std::vector<AttachmentPtr> out;
  out.reserve((lists.size() + ...));
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

}  // namespace

// --- transcription ----------------------------------------------------------

vexo::Map _build_transcriber_prompt_context(const vexo_inference::Attachment& video_attachment,
                                            const vexo::Map& extra_context) {
  // Example: filename "talk.mp4" gives clean_filename "talk". Keys in extra_context are written
  // last, so they override both.
  vexo::Map context;
  context.set("filename", video_attachment.filename);
  context.set("clean_filename", without_extension(video_attachment.filename));
  context.update(extra_context);
  return context;
}

asio::awaitable<std::vector<AudioTranscript>> _transcribe_video(FlowContext& ctx,
                                                                AttachmentPtr video_attachment) {
  // Without a transcriber the flow gets no transcripts. Segmentation then uses the segmenter or a
  // single chunk, and the summary has no transcript fallback.
  if (!ctx.transcriber) co_return std::vector<AudioTranscript>{};
  // The original bytes are the default source; the extraction below replaces them only when it
  // succeeds.
  vexo::Bytes source = video_attachment->data;

  // Only video containers go through audio extraction; audio and other types reach the transcriber
  // as they are.
  if (video_attachment->mime_type.starts_with("video/")) {
    const auto extractor = ctx.get_processor(UTILITY_AUDIO_EXTRACTOR);
    if (!extractor) {
      ctx.logger->debug(
          "GstAudioExtractionProcessor not available. Transcription will proceed using original "
          "video bytes (may fail if transcriber doesn't support video containers).");
    } else {
      // Extraction is best effort: any failure is stored here and handled after the try block.
      std::exception_ptr failure;
      try {
        ctx.logger->debug("Extracting audio from video for transcription.");
        const media_toolkit::MediaValue input{video_attachment};
        const media_toolkit::MediaValue extracted = co_await extractor->process(input);
        const AttachmentPtr audio = media_toolkit::single_attachment(extracted);
        // A null answer, or the extractor handing back the input attachment itself, keeps the
        // video bytes.
        if (audio && audio != video_attachment) source = audio->data;
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        // Cancellation must still stop the flow, so it is rethrown. Any other failure is logged by
        // its type name only, and transcription continues on the video bytes.
        if (vexo::is_cancellation(failure)) std::rethrow_exception(failure);
        ctx.logger->warning("Audio extraction failed (%s), falling back to original video bytes.",
                            vexo::exception_type_name(failure));
      }
    }
  }

  // The lambda captures nothing and takes its inputs as parameters, which the coroutine copies
  // into its frame. Captured values would live in the lambda object, a temporary gone before the
  // body runs. ctx is a reference and must outlive the await.
  auto transcribe = [](FlowContext& ctx, AttachmentPtr video,
                       vexo::Bytes source) -> asio::awaitable<std::vector<AudioTranscript>> {
    const vexo::Map prompt_context = _build_transcriber_prompt_context(*video, vexo::Map{});
    // Only a transcriber that accepts prompt context gets the filename hints, set on the shared
    // transcriber just before its call.
    if (auto* aware = dynamic_cast<PromptContextAware*>(ctx.transcriber.get())) {
      aware->set_prompt_context(vexo::Value(prompt_context));
    }
    co_return co_await ctx.transcriber->convert(vexo::Value(std::move(source)));
  };
  // The transcription scope makes invoker errors from the transcriber read as audio-transcription
  // request errors instead of generic failures.
  co_return co_await _wrap_unexpected_errors(
      "audio transcription", "transcriber", std::optional<InvokerErrorScope>(detail::TRANSCRIPTION_SCOPE()),
      transcribe(ctx, video_attachment, std::move(source)));
}

// --- segmentation -----------------------------------------------------------

asio::awaitable<ChunkedVideo> _segment_video(FlowContext& ctx, AttachmentPtr video_attachment,
                                             const std::vector<AudioTranscript>& transcripts,
                                             std::optional<double> video_duration) {
  // Precedence: a configured segmenter wins even when transcripts exist; transcripts are used only
  // without one; otherwise the video is one chunk.
  if (ctx.segmenter) co_return co_await _segment_with_segmenter(ctx, video_attachment);
  if (!transcripts.empty()) {
    co_return co_await _segment_with_transcripts(ctx, video_attachment, transcripts);
  }
  ctx.logger->debug("No segmenter and no transcripts, using single video chunk");
  // Example: a duration of 42.5 gives the window (0, 42.5); a missing, zero or negative duration
  // gives (0, 1.0).
  const double end =
      video_duration && *video_duration > 0.0 ? *video_duration : DEFAULT_SEGMENT_DURATION;
  co_return ChunkedVideo{.chunks = {video_attachment}, .boundaries = {{0.0, end}}};
}

asio::awaitable<ChunkedVideo> _segment_with_segmenter(FlowContext& ctx,
                                                      AttachmentPtr video_attachment) {
  ctx.logger->debug("Running segmenter");
  const media_toolkit::MediaValue input{video_attachment};
  // No invoker scope here, so any failure of the segmenter outside the library family becomes a
  // generic media-operation error.
  const media_toolkit::MediaValue pieces = co_await _wrap_unexpected_errors(
      "video segmentation", "segmenter", std::nullopt, ctx.segmenter->process(input));
  // Validated outside the guard, so a null item reaches the caller as a result error rather than a
  // wrapped one.
  ChunkedVideo out{.chunks = detail::require_attachments(_to_attachment_list(pieces),
                                                         "video segmentation", "segmenter"),
                   .boundaries = {}};
  out.boundaries.reserve(out.chunks.size());
  for (std::size_t i = 0; i < out.chunks.size(); ++i) {
    const auto& chunk = *out.chunks[i];
    const vexo::Value start_value = metadata_value(chunk, "start_time");
    const vexo::Value end_value = metadata_value(chunk, "end_time");
    // Missing times come from position: the third chunk with no metadata gets (2.0, 3.0), and a
    // start of 5.0 with no end gets (5.0, 6.0). One boundary per chunk keeps the two lists
    // aligned.
    const double start = start_value.is_null() ? static_cast<double>(i) : vexo::pytext::to_float(start_value);
    const double end = end_value.is_null() ? start + DEFAULT_SEGMENT_DURATION : vexo::pytext::to_float(end_value);
    out.boundaries.emplace_back(start, end);
  }
  co_return out;
}

asio::awaitable<ChunkedVideo> _segment_with_transcripts(
    FlowContext& ctx, AttachmentPtr video_attachment,
    const std::vector<AudioTranscript>& transcripts) {
  ctx.logger->debug("No segmenter found, using transcripts as segment basis");
  ChunkedVideo out;
  out.boundaries.reserve(transcripts.size());
  for (const AudioTranscript& t : transcripts) {
    const double start = t.start_time;
    // A transcript with no positive length still gets a usable window: 4.0 to 4.0 becomes 4.0 to
    // 5.0.
    const double end = t.end_time <= start ? start + DEFAULT_SEGMENT_DURATION : t.end_time;
    out.boundaries.emplace_back(start, end);
  }

  if (!pictures_needed(ctx)) {
    // Each chunk is the same whole-video attachment, one per transcript window, so chunks and
    // boundaries still pair by position.
    out.chunks.assign(out.boundaries.size(), video_attachment);
    co_return out;
  }

  // The clipper may be null; clip_video reports that inside the guard.
  const auto clipper = ctx.get_processor(UTILITY_VIDEO_CLIPPER);
  // The windows travel with the call as the clipper's per-call record, so the
  // shared clipper's own settings never change. Building the record checks
  // them: a window no clipper can cut is a MediaOperationConfigError before
  // any clipper runs, whichever clipper the context holds.
  vexo::List windows;
  windows.reserve(out.boundaries.size());
  for (const auto& [start, end] : out.boundaries) windows.push_back(vexo::List{start, end});
  const media_toolkit::GstVideoClipProcessConfig process_config =
      media_toolkit::GstVideoClipProcessConfig::create({{"windows", std::move(windows)}});
  vexo::Kwargs call;
  call.set("process_config", vexo::records::to_value(process_config));
  const media_toolkit::MediaValue input{video_attachment};
  const media_toolkit::MediaValue clips = co_await _wrap_unexpected_errors(
      "video clipping", "video clipper", std::nullopt, clip_video(clipper, input, std::move(call)));
  out.chunks = detail::require_attachments(_to_attachment_list(clips), "video clipping",
                                           "video clipper");
  // Checked before the count, so a clipper that returns nothing is a failed operation rather than
  // a mismatched result.
  if (out.chunks.empty()) {
    throw exceptions::MediaOperationFailedError(
        {.task = "video clipping",
         .reason = "no clips were produced for the transcript segments",
         .next_step = "Check that the video is readable, then try again.",
         .debug_info = detail::PROCESS_DEBUG_INFO()});
  }
  // Chunks and boundaries pair by position from here on: a clipper that cut
  // another number of clips than it was given windows would pair clips with
  // the wrong times.
  if (out.chunks.size() != out.boundaries.size()) {
    throw exceptions::MediaResultOperationError(
        {.task = "video clipping",
         .next_step = "The video clipper returned a different number of clips than transcript "
                      "windows. Check the video clipper output.",
         .debug_info = detail::RESULT_DEBUG_INFO()});
  }
  co_return out;
}

// --- transcript mapping -----------------------------------------------------

int _find_best_chunk_for_transcript(const AudioTranscript& t,
                                    std::span<const Boundary> boundaries) {
  // Starts at score 0 and compares strictly, so a transcript with no positive overlap stays
  // unmapped (-1), and equal scores go to the earlier chunk: scores 0.4, 0.4, 0.2 pick index 0.
  int best = -1;
  double best_score = 0.0;
  for (std::size_t i = 0; i < boundaries.size(); ++i) {
    const double score = utils::calculate_time_iob(t.start_time, t.end_time, boundaries[i].first,
                                                   boundaries[i].second);
    if (score > best_score) {
      best_score = score;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::vector<std::vector<AudioTranscript>> _map_transcripts(
    const std::vector<AudioTranscript>& transcripts, std::span<const Boundary> boundaries) {
  // One list per boundary, even for chunks no transcript lands on. Transcripts keep their original
  // order inside each list.
  std::vector<std::vector<AudioTranscript>> mapped(boundaries.size());
  for (const AudioTranscript& t : transcripts) {
    const int index = _find_best_chunk_for_transcript(t, boundaries);
    // Transcripts that overlap no chunk are dropped from every chunk, though the flow still passes
    // them to the summary fallback.
    if (index >= 0) mapped[static_cast<std::size_t>(index)].push_back(t);
  }
  return mapped;
}

// --- chunk captioning -------------------------------------------------------

asio::awaitable<vexo_core::VideoSegment> _process_chunk(
    FlowContext& ctx, AttachmentPtr chunk, Boundary boundary,
    std::vector<AudioTranscript> chunk_transcripts, const schema::Caption& caption_data,
    std::vector<std::string> previous_segment_captions, vexo::Kwargs kwargs) {
  // Built once per chunk and shared by every keyframe request; no transcripts give no attachment.
  std::vector<AttachmentPtr> transcript_attachments = _build_transcript_attachment(chunk_transcripts);
  std::vector<AttachmentPtr> keyframes;
  if (ctx.keyframe_extractor) {
    const media_toolkit::MediaValue input{chunk};
    media_toolkit::MediaValue found = co_await _wrap_unexpected_errors(
        "keyframe extraction", "keyframe extractor", std::nullopt,
        ctx.keyframe_extractor->process(input));
    // Validated outside the guard, so a null keyframe is a result error that reaches the caller
    // unchanged.
    keyframes = detail::require_attachments(_to_attachment_list(std::move(found)),
                                            "keyframe extraction", "keyframe extractor");
  }
  ChunkCaptions captioned;
  // Both cases, no extractor and an extractor that finds no keyframes, fall back to captioning the
  // chunk as a whole.
  if (keyframes.empty()) {
    captioned = co_await _caption_chunk_directly(ctx, chunk, std::move(transcript_attachments),
                                                 caption_data, std::move(previous_segment_captions),
                                                 std::move(kwargs));
  } else {
    captioned = co_await _caption_with_keyframes(ctx, std::move(keyframes),
                                                 std::move(transcript_attachments), caption_data,
                                                 std::move(previous_segment_captions), std::move(kwargs));
  }
  co_return vexo_core::VideoSegment{.start_time = boundary.first,
                                    .end_time = boundary.second,
                                    .transcripts = std::move(chunk_transcripts),
                                    .segment_caption = std::move(captioned.captions),
                                    .keyframes = std::move(captioned.keyframes)};
}

asio::awaitable<ChunkCaptions> _caption_with_keyframes(
    FlowContext& ctx, std::vector<AttachmentPtr> keyframe_attachments,
    std::vector<AttachmentPtr> transcript_attachments, const schema::Caption& caption_data,
    std::vector<std::string> previous_segment_captions, vexo::Kwargs kwargs) {
  // Built once from the captions of earlier chunks and identical for every keyframe of this chunk.
  const std::vector<AttachmentPtr> segment_captions = segment_captions_attachment(previous_segment_captions);
  ChunkCaptions out;
  std::vector<std::string> previous_keyframe_captions;
  for (std::size_t i = 0; i < keyframe_attachments.size(); ++i) {
    // The visual window holds up to nine keyframes before i: i = 3 takes 0 to 2, and i = 12 takes
    // 3 to 11.
    const auto window_start = static_cast<std::ptrdiff_t>(i > WINDOW_SIZE - 1 ? i - (WINDOW_SIZE - 1) : 0);
    const std::vector<AttachmentPtr> previous_frames(keyframe_attachments.begin() + window_start,
                                                     keyframe_attachments.begin() + static_cast<std::ptrdiff_t>(i));
    // Holds only captions from this chunk's earlier keyframes, at most the last ten. It is empty
    // for the first keyframe, which therefore gets no such file.
    const std::vector<AttachmentPtr> keyframe_captions = _build_previous_captions_attachment(
        last_window(previous_keyframe_captions), PREVIOUS_KEYFRAME_CAPTIONS_DESCRIPTION,
        PREVIOUS_KEYFRAME_CAPTIONS_FILENAME);
    // Context order: previous frames, transcripts, keyframe captions, earlier segment captions,
    // then the options' own items.
    vexo::Kwargs request = caption_request_kwargs(
        kwargs, caption_data,
        concat(previous_frames, transcript_attachments, keyframe_captions, segment_captions));
    const AttachmentPtr& keyframe = keyframe_attachments[i];
    std::optional<vexo_core::VideoCaptionMetadata> answer =
        co_await _caption_source(ctx, keyframe, std::move(request));
    // A null answer means there is no captioner: the keyframe adds nothing, and later keyframes
    // see no caption for it.
    if (!answer) continue;
    // A summary becomes this keyframe's single caption, placed at the keyframe's "time_offset"
    // metadata, or at 0.0 when it has none.
    if (!answer->video_summary.empty()) {
      const vexo::Value* offset = keyframe->metadata.find("time_offset");
      const double time_offset = offset ? vexo::pytext::to_float(*offset) : 0.0;
      out.captions.push_back(answer->video_summary);
      out.keyframes.push_back({.time_offset = time_offset, .caption = answer->video_summary});
      previous_keyframe_captions.push_back(answer->video_summary);
      continue;
    }
    // Without a summary, every segment caption and keyframe of the answer is taken as it is; their
    // times come from the answer, not from this keyframe.
    for (vexo_core::VideoSegment& segment : answer->segments) {
      out.captions.insert(out.captions.end(), segment.segment_caption.begin(),
                          segment.segment_caption.end());
      previous_keyframe_captions.insert(previous_keyframe_captions.end(),
                                        segment.segment_caption.begin(), segment.segment_caption.end());
      out.keyframes.insert(out.keyframes.end(), segment.keyframes.begin(), segment.keyframes.end());
    }
  }
  co_return out;
}

asio::awaitable<ChunkCaptions> _caption_chunk_directly(
    FlowContext& ctx, AttachmentPtr chunk, std::vector<AttachmentPtr> transcript_attachments,
    const schema::Caption& caption_data, std::vector<std::string> previous_segment_captions,
    vexo::Kwargs kwargs) {
  // Context order: transcripts, then earlier segment captions, then the options' items; there is
  // no frame window on this path.
  vexo::Kwargs request = caption_request_kwargs(
      kwargs, caption_data,
      concat(transcript_attachments, segment_captions_attachment(previous_segment_captions)));
  std::optional<vexo_core::VideoCaptionMetadata> answer =
      co_await _caption_source(ctx, std::move(chunk), std::move(request));
  ChunkCaptions out;
  // No captioner gives a chunk with no captions, which the flow skips when it builds later
  // context.
  if (!answer) co_return out;
  // Unlike the keyframe path, this path keeps both the summary and the segment captions, summary
  // first.
  if (!answer->video_summary.empty()) out.captions.push_back(answer->video_summary);
  for (vexo_core::VideoSegment& segment : answer->segments) {
    out.captions.insert(out.captions.end(), segment.segment_caption.begin(), segment.segment_caption.end());
    out.keyframes.insert(out.keyframes.end(), segment.keyframes.begin(), segment.keyframes.end());
  }
  co_return out;
}

// --- summary ----------------------------------------------------------------

asio::awaitable<std::string> _generate_video_summary(FlowContext& ctx, AttachmentPtr video_attachment,
                                                     const schema::Caption& caption_data,
                                                     const std::vector<AudioTranscript>& transcripts,
                                                     vexo::Kwargs kwargs) {
  ctx.logger->debug("Generating video summary from whole video...");
  // The whole-video request carries no flow context of its own, only the options' items.
  vexo::Kwargs request = caption_request_kwargs(kwargs, caption_data);
  std::optional<vexo_core::VideoCaptionMetadata> answer =
      co_await _caption_source(ctx, std::move(video_attachment), std::move(request));
  if (answer && !answer->video_summary.empty()) co_return answer->video_summary;
  // Fallback: non-empty transcript texts joined by single spaces, so "Hi", "", "there" gives "Hi
  // there". No transcripts give an empty summary.
  if (transcripts.empty()) co_return std::string();
  ctx.logger->debug("Caption summary empty, using concatenated transcripts as summary");
  std::string joined;
  for (const AudioTranscript& t : transcripts) {
    if (t.text.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t.text;
  }
  co_return joined;
}

// --- the flow ---------------------------------------------------------------

asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> flow_e2e_comprehensive(
    FlowContext& ctx, AttachmentPtr video_attachment, const schema::Caption& caption_data,
    vexo::Kwargs kwargs) {
  detail::require_flow_inputs(ctx, video_attachment);
  vexo_core::VideoCaptionMetadata result;
  // With none of the three there is nothing to cut or transcribe, so the result has no segments
  // even when a captioner is configured.
  if (!ctx.segmenter && !ctx.keyframe_extractor && !ctx.transcriber) {
    ctx.logger->debug(
        "No segmenter, keyframe extractor, or transcriber. Generating whole video summary only.");
    const std::vector<AudioTranscript> no_transcripts;
    result.video_summary = co_await _generate_video_summary(ctx, std::move(video_attachment),
                                                            caption_data, no_transcripts,
                                                            std::move(kwargs));
    co_return result;
  }

  std::optional<double> video_duration;
  // Only a numeric "video_duration" keyword counts. Any other value is ignored, and a single-chunk
  // window then lasts one second.
  if (const vexo::Value* duration = kwargs.find("video_duration"); duration && duration->is_number()) {
    video_duration = duration->as_number();
  }
  const std::vector<AudioTranscript> transcripts = co_await _transcribe_video(ctx, video_attachment);
  const ChunkedVideo chunked =
      co_await _segment_video(ctx, video_attachment, transcripts, video_duration);
  std::vector<std::vector<AudioTranscript>> chunk_transcripts =
      _map_transcripts(transcripts, chunked.boundaries);

  // Chunks run one after another because each one needs the captions of those before it.
  std::vector<std::string> previous_segment_captions;
  const std::size_t count = chunked.chunks.size();
  for (std::size_t i = 0; i < count; ++i) {
    ctx.logger->debug("Processing segment chunk %d/%d.", static_cast<std::int64_t>(i + 1),
                      static_cast<std::int64_t>(count));
    // Each chunk's transcripts are moved out since they are used once; kwargs is copied because
    // the summary call needs it afterwards. Every segmentation path above yields as many
    // boundaries as chunks.
    vexo_core::VideoSegment segment = co_await _process_chunk(
        ctx, chunked.chunks[i], chunked.boundaries.at(i), std::move(chunk_transcripts.at(i)),
        caption_data, previous_segment_captions, kwargs);
    if (!segment.segment_caption.empty()) {
      // Only the first caption of each segment feeds later chunks; a segment without captions adds
      // nothing.
      previous_segment_captions.push_back(segment.segment_caption.front());
    }
    result.segments.push_back(std::move(segment));
  }
  // The summary comes last and gets all transcripts, including those mapped to no chunk, as its
  // fallback.
  result.video_summary = co_await _generate_video_summary(ctx, std::move(video_attachment),
                                                          caption_data, transcripts, std::move(kwargs));
  co_return result;
}

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
