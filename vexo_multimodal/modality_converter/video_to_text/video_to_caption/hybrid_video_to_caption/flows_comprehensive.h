// The comprehensive flow of the hybrid video captioner and its steps: the
// whole video is transcribed once, cut into chunks, each transcript is handed
// to the chunk that holds most of it, the chunks are captioned one after
// another (keyframe by keyframe when there is a keyframe extractor) with the
// captions of the earlier chunks as context, and the whole video is
// summarised last.
//
//   auto transcripts = co_await _transcribe_video(ctx, video);
//   auto [chunks, boundaries] = co_await _segment_video(ctx, video, transcripts);
//   auto per_chunk = _map_transcripts(transcripts, boundaries);
//
// Each component call runs inside its own _wrap_unexpected_errors guard; what
// the steps raise outside those guards reaches the dispatch guard of the
// captioner. Everything runs on the caller's event loop, one call at a time.
// Included from the end of flows.h.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {

// A chunk's (start, end) in seconds from the start of the video.
using Boundary = std::pair<double, double>;

// The chunks of a video and their boundaries, paired by position (the clips
// of a transcript-window cut are the clipper's output, one per window).
struct ChunkedVideo {
  std::vector<vexo_inference::AttachmentPtr> chunks;
  std::vector<Boundary> boundaries;
};

// The captions of one chunk, in order, and its keyframes.
struct ChunkCaptions {
  std::vector<std::string> captions;
  std::vector<vexo_core::Keyframe> keyframes;
};

// --- transcription ----------------------------------------------------------

// {"filename": the attachment's file name or "", "clean_filename": that name
// without its last extension (POSIX rules: talk.mp4 -> talk, .hidden stays,
// "video." -> "video", directories kept)}, then the entries of
// `extra_context`, which win on equal keys.
vexo::Map _build_transcriber_prompt_context(const vexo_inference::Attachment& video_attachment,
                                            const vexo::Map& extra_context = {});

// The transcripts of the whole video; empty without a transcriber. A video
// attachment ("video/" MIME prefix) goes through the audio extractor first
// when one is available; a failed extraction is logged by class name and the
// video bytes are transcribed instead. A transcriber that takes a prompt
// context gets the one built from the video's file name.
asio::awaitable<std::vector<vexo_core::AudioTranscript>> _transcribe_video(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment);

// --- segmentation -----------------------------------------------------------

// The segmenter's pieces when there is a segmenter; else one window per
// transcript (cut by the video clipper only when a keyframe extractor or a
// captioner will look at the pictures); else the video itself as one chunk
// spanning (0, video_duration) when that is known and positive, (0, 1)
// otherwise.
asio::awaitable<ChunkedVideo> _segment_video(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const std::vector<vexo_core::AudioTranscript>& transcripts,
    std::optional<double> video_duration = std::nullopt);

// The segmenter's pieces, bounded by their "start_time" / "end_time" metadata
// (a numeric text is parsed); a missing start is the piece's position in
// seconds, a missing end the start + DEFAULT_SEGMENT_DURATION.
asio::awaitable<ChunkedVideo> _segment_with_segmenter(FlowContext& ctx,
                                                      vexo_inference::AttachmentPtr video_attachment);

// One window per transcript, in order (an end not after its start becomes the
// start + DEFAULT_SEGMENT_DURATION); cut by the video clipper, or the video
// repeated once per window when nothing needs the pictures.
asio::awaitable<ChunkedVideo> _segment_with_transcripts(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const std::vector<vexo_core::AudioTranscript>& transcripts);

// --- transcript mapping -----------------------------------------------------

// The position of the boundary holding the largest share of `t`
// (calculate_time_iob, transcript first); ties keep the earlier position;
// -1 when no boundary scores above 0.
int _find_best_chunk_for_transcript(const vexo_core::AudioTranscript& t,
                                    std::span<const Boundary> boundaries);

// One list per boundary with the transcripts assigned to it, in input order;
// a transcript no boundary overlaps is dropped. Every transcript is scored
// against every boundary.
std::vector<std::vector<vexo_core::AudioTranscript>> _map_transcripts(
    const std::vector<vexo_core::AudioTranscript>& transcripts,
    std::span<const Boundary> boundaries);

// --- chunk captioning -------------------------------------------------------

// The segment of one chunk: its boundary, its transcripts, and the captions
// and keyframes of captioning it keyframe by keyframe (when the keyframe
// extractor finds any) or as a whole. `previous_segment_captions` are the
// captions of the earlier segments, oldest first (the last WINDOW_SIZE are
// sent).
asio::awaitable<vexo_core::VideoSegment> _process_chunk(
    FlowContext& ctx, vexo_inference::AttachmentPtr chunk, Boundary boundary,
    std::vector<vexo_core::AudioTranscript> chunk_transcripts, const schema::Caption& caption_data,
    std::vector<std::string> previous_segment_captions = {}, vexo::Kwargs kwargs = {});

// Captions each keyframe in order, with up to WINDOW_SIZE - 1 preceding
// keyframes, the transcripts, the last captions of this chunk's keyframes and
// of the earlier segments as context. A non-empty summary is the keyframe's
// caption (at the keyframe's "time_offset"); otherwise the answer's segments
// are taken as they are.
asio::awaitable<ChunkCaptions> _caption_with_keyframes(
    FlowContext& ctx, std::vector<vexo_inference::AttachmentPtr> keyframe_attachments,
    std::vector<vexo_inference::AttachmentPtr> transcript_attachments,
    const schema::Caption& caption_data, std::vector<std::string> previous_segment_captions = {},
    vexo::Kwargs kwargs = {});

// Captions the chunk in one request: the summary (when not empty) first, then
// every segment's captions and keyframes.
asio::awaitable<ChunkCaptions> _caption_chunk_directly(
    FlowContext& ctx, vexo_inference::AttachmentPtr chunk,
    std::vector<vexo_inference::AttachmentPtr> transcript_attachments,
    const schema::Caption& caption_data, std::vector<std::string> previous_segment_captions = {},
    vexo::Kwargs kwargs = {});

// --- summary ----------------------------------------------------------------

// The captioner's summary of the whole video, unchanged when not empty; else
// the non-empty transcript texts joined with single blanks; else "".
asio::awaitable<std::string> _generate_video_summary(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const schema::Caption& caption_data, const std::vector<vexo_core::AudioTranscript>& transcripts,
    vexo::Kwargs kwargs = {});

// --- the flow ---------------------------------------------------------------

// The handler of PipelineMode::E2E_COMPREHENSIVE. Without a segmenter, a
// keyframe extractor and a transcriber it only asks for the summary; else it
// transcribes, segments, maps, captions chunk by chunk (each chunk gets the
// first caption of every earlier captioned segment) and summarises. Reads
// "video_duration" from `kwargs`; every keyword reaches the chunk and summary
// requests.
asio::awaitable<std::optional<vexo_core::VideoCaptionMetadata>> flow_e2e_comprehensive(
    FlowContext& ctx, vexo_inference::AttachmentPtr video_attachment,
    const schema::Caption& caption_data, vexo::Kwargs kwargs);

}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
