/*
 * Builds AudioTranscriptMetadata's schema once, on first use; its only field is the optional
 * segments list.
 */
#include "vexo_multimodal/schema/audio_transcript_result.h"

namespace vexo_multimodal::schema {

const vexo::records::Schema<AudioTranscriptMetadata>& AudioTranscriptMetadata::schema() {
  static const auto s = vexo::records::Schema<AudioTranscriptMetadata>("AudioTranscriptMetadata")
                            .field("segments", &AudioTranscriptMetadata::segments);
  return s;
}

}  // namespace vexo_multimodal::schema
