// Structured metadata for audio-to-text conversion results: the timed
// segments of a "transcript" TextResult.
//
//   auto meta = vexo_multimodal::schema::AudioTranscriptMetadata::model_validate(
//       {{"segments", vexo::List{vexo::Map{{"text", "hi"}, {"start_time", 0}, {"end_time", 1}}}}});
//   if (auto m = result.metadata_as<AudioTranscriptMetadata>()) use(m->segments);
#pragma once

#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "support/records/records.h"

namespace vexo_multimodal::schema {

struct AudioTranscriptMetadata : vexo::records::Record<AudioTranscriptMetadata> {
  // The timestamped transcript segments, in their order.
  std::vector<vexo_core::AudioTranscript> segments;

  static const vexo::records::Schema<AudioTranscriptMetadata>& schema();
};

}  // namespace vexo_multimodal::schema
