// Unified schema exports for vexo_multimodal.
//
//   AudioTranscript       Timestamped audio transcript segment.
//   Caption               Input schema for captioning operations.
//   CaptionResult         Result of a captioning operation.
//   Mermaid               Additional metadata for mermaid generation.
//   OcrResult             Structured result of an OCR operation.
//   TextResult            Base result for text extraction operations.
//   VideoCaptionMetadata  Metadata for video captioning.
//   Keyframe              Extracted video keyframe.
//   VideoSegment          Video segment information (also offered as Segment).
//   VideoCaptionResult    deprecated; use VideoCaptionMetadata.
//
//   #include "vexo_multimodal/schema/schema.h"
//   using vexo_multimodal::schema::TextResult;
//
// AudioTranscriptMetadata is reached only through
// vexo_multimodal/schema/audio_transcript_result.h.
#pragma once

#include <array>
#include <string_view>

#include "platform/vexo_core/schema/multimodal.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/schema/caption_result.h"
#include "vexo_multimodal/schema/mermaid.h"
#include "vexo_multimodal/schema/ocr_result.h"
#include "vexo_multimodal/schema/text_result.h"
#include "vexo_multimodal/schema/video_caption_result.h"

namespace vexo_multimodal::schema {

using vexo_core::AudioTranscript;
using vexo_core::Keyframe;
using vexo_core::VideoCaptionMetadata;
using vexo_core::VideoSegment;
// A second name for VideoSegment (the same type).
using Segment = vexo_core::VideoSegment;

// The package's public names, in order (VideoSegment is offered but not listed).
inline constexpr std::array<std::string_view, 10> EXPORTS{
    "AudioTranscript", "Caption",    "CaptionResult",        "Mermaid",
    "OcrResult",       "TextResult", "VideoCaptionMetadata", "VideoCaptionResult",
    "Segment",         "Keyframe",
};

}  // namespace vexo_multimodal::schema
