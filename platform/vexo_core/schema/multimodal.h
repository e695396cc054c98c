// Multimodal records of the core library: timed transcript segments, video
// segments, keyframes and video caption metadata.
//
//   vexo_core::AudioTranscript seg{.text = "hello", .start_time = 0.0, .end_time = 1.5};
//   auto moved = seg.model_copy({{"start_time", 2.0}, {"end_time", 3.5}});
//   auto segment = vexo_core::VideoSegment::model_validate(
//       {{"start_time", 0}, {"end_time", 4.5}, {"keyframes", vexo::List{vexo::Map{
//           {"time_offset", 1.0}, {"caption", "a dog runs"}}}}});
//   segment.segment_caption;   // {"a dog runs"}, filled from the keyframes
//
// AudioTranscript, Keyframe and VideoSegment are plain records (aggregates,
// built with designated initialisers or validated from mappings);
// VideoCaptionMetadata is a full record that other records derive from.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "support/records/records.h"
#include "support/value/value.h"

namespace vexo_core {

// A timed transcript segment; times are seconds from the start of the media.
struct AudioTranscript {
  std::string text;
  double start_time = 0.0;
  double end_time = 0.0;
  std::optional<std::string> lang_id = std::nullopt;

  // model_validate: a mapping with "text", "start_time", "end_time"
  // (required) and "lang_id" (text or null); throws ValidationError.
  // model_copy: a copy with the fields named in `update` replaced; other keys
  // are ignored and `*this` is unchanged. Throws vexo_core::TypeError for a
  // value of the wrong kind (a time must be an integer or a float, "lang_id"
  // text or null).
  VEXO_RECORDS_PLAIN_METHODS(AudioTranscript)

  static const vexo::records::Schema<AudioTranscript>& schema();
  friend bool operator==(const AudioTranscript&, const AudioTranscript&) = default;
};

// An extracted video keyframe.
struct Keyframe {
  // Position of the frame in the video, in seconds.
  double time_offset = 0.0;
  std::optional<std::string> caption = std::nullopt;

  // model_validate: a mapping with "time_offset" (required) and "caption".
  VEXO_RECORDS_PLAIN_METHODS(Keyframe)

  static const vexo::records::Schema<Keyframe>& schema();
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// Video segment information: a time window with its transcripts, captions
// and keyframes.
struct VideoSegment {
  // Window in seconds; null when unknown.
  std::optional<double> start_time = std::nullopt;
  std::optional<double> end_time = std::nullopt;
  std::vector<AudioTranscript> transcripts = {};
  std::vector<std::string> segment_caption = {};
  std::vector<Keyframe> keyframes = {};

  // model_validate: a mapping of the fields (all optional). A segment
  // validated without captions takes them from its keyframes' captions or,
  // when they have none, from its transcripts' texts.
  VEXO_RECORDS_PLAIN_METHODS(VideoSegment)

  static const vexo::records::Schema<VideoSegment>& schema();
  friend bool operator==(const VideoSegment&, const VideoSegment&) = default;
};

// Metadata for video captioning: the video summary and its timed segments.
struct VideoCaptionMetadata : vexo::records::Record<VideoCaptionMetadata> {
  std::string video_summary;
  std::vector<VideoSegment> segments;

  static const vexo::records::Schema<VideoCaptionMetadata>& schema();
};

}  // namespace vexo_core
