// The two shapes of a transcription result: the list of timed segments that
// an audio converter's `convert` gives, and the unified TextResult (tag
// "transcript") shared with the image and video converters.
//
//   schema::TextResult r = transcripts_to_text_result(segments);
//   r.result;                                   // "hello world"
//   auto back = resolve_audio_transcripts(r);   // the same segments
//
// Both functions are pure. Validation failures of segments held as mappings
// reach the caller as the record's ValidationError.
#pragma once

#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

inline constexpr std::string_view TRANSCRIPT_RESULT_TAG = "transcript";

// `result`: the stripped, non-blank segment texts joined by single spaces;
// `tag`: "transcript"; `metadata`: AudioTranscriptMetadata with every segment.
schema::TextResult transcripts_to_text_result(
    const std::vector<vexo_core::AudioTranscript>& transcripts);

// A list is returned as it is.
const std::vector<vexo_core::AudioTranscript>& resolve_audio_transcripts(
    const std::vector<vexo_core::AudioTranscript>& result);
// The segments of the metadata: of an AudioTranscriptMetadata record, or of
// the "segments" entry of a mapping (each element an AudioTranscript handle
// or a mapping validated into one); empty for any other metadata.
std::vector<vexo_core::AudioTranscript> resolve_audio_transcripts(const schema::TextResult& result);

}  // namespace vexo_multimodal::modality_converter
