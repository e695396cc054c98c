/*
 * Builds the validation schemas of the four multimodal records and the step that fills a video
 * segment's captions after validation. Each schema is a function-local static, built once on its
 * first call and then shared by reference. Only VideoSegment's schema has an after-step. That step
 * keeps captions given in the input and otherwise copies them from the keyframes or, if the
 * keyframes give none, from the transcripts.
 */
#include "platform/vexo_core/schema/multimodal.h"

#include <string_view>

namespace vexo_core {
namespace {

// True for an empty string or one made only of ASCII whitespace, because `find_first_not_of` then
// returns npos.
bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// A segment without captions is captioned by its keyframes, else by its
// transcripts.
void fill_segment_caption(VideoSegment& segment) {
  // Captions present in the input are kept as they are, even if the keyframes also have captions.
  if (!segment.segment_caption.empty()) return;
  for (const Keyframe& k : segment.keyframes) {
    // Null and blank keyframe captions are skipped, so a segment whose keyframes have only those
    // falls through to the transcripts.
    if (k.caption && !blank(*k.caption)) segment.segment_caption.push_back(*k.caption);
  }
  // Transcripts are used only when no keyframe gave a caption. For example, transcripts " " and
  // "said" give {"said"}.
  if (!segment.segment_caption.empty()) return;
  for (const AudioTranscript& t : segment.transcripts) {
    if (!blank(t.text)) segment.segment_caption.push_back(t.text);
  }
}

}  // namespace

const vexo::records::Schema<AudioTranscript>& AudioTranscript::schema() {
  // A mapping must have the three fields marked required, while "lang_id" may be absent.
  static const auto s = vexo::records::Schema<AudioTranscript>("AudioTranscript")
                            .field("text", &AudioTranscript::text, {.required = true})
                            .field("start_time", &AudioTranscript::start_time, {.required = true})
                            .field("end_time", &AudioTranscript::end_time, {.required = true})
                            .field("lang_id", &AudioTranscript::lang_id);
  return s;
}

const vexo::records::Schema<Keyframe>& Keyframe::schema() {
  static const auto s = vexo::records::Schema<Keyframe>("Keyframe")
                            .field("time_offset", &Keyframe::time_offset, {.required = true})
                            .field("caption", &Keyframe::caption);
  return s;
}

const vexo::records::Schema<VideoSegment>& VideoSegment::schema() {
  static const auto s = vexo::records::Schema<VideoSegment>("VideoSegment")
                            .field("start_time", &VideoSegment::start_time)
                            .field("end_time", &VideoSegment::end_time)
                            .field("transcripts", &VideoSegment::transcripts)
                            .field("segment_caption", &VideoSegment::segment_caption)
                            .field("keyframes", &VideoSegment::keyframes)
                            .after(&fill_segment_caption);
  return s;
}

const vexo::records::Schema<VideoCaptionMetadata>& VideoCaptionMetadata::schema() {
  // No field here is marked required.
  static const auto s = vexo::records::Schema<VideoCaptionMetadata>("VideoCaptionMetadata")
                            .field("video_summary", &VideoCaptionMetadata::video_summary)
                            .field("segments", &VideoCaptionMetadata::segments);
  return s;
}

}  // namespace vexo_core
