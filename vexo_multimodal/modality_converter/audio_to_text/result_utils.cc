/*
 * Converts a list of timed transcript segments into the tagged TextResult and reads segments back
 * out of a result's metadata. The metadata keeps every segment, blank ones included, while the
 * text joins only the non-blank ones.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/result_utils.h"

#include <memory>

#include "support/pytext/pytext.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/audio_transcript_result.h"

namespace vexo_multimodal::modality_converter {

schema::TextResult transcripts_to_text_result(
    const std::vector<vexo_core::AudioTranscript>& transcripts) {
  std::string text;
  for (const auto& segment : transcripts) {
    const std::string_view trimmed = vexo::pytext::strip(segment.text);
    // Whitespace-only segments add nothing. The space goes only between kept texts, so " hi ", "
    // ", "there" gives "hi there".
    if (trimmed.empty()) continue;
    if (!text.empty()) text += ' ';
    text += trimmed;
  }
  auto metadata = std::make_shared<schema::AudioTranscriptMetadata>();
  metadata->segments = transcripts;
  metadata->mark_set("segments");
  return detail::make_text_result(std::move(text), TRANSCRIPT_RESULT_TAG,
                                  vexo::records::AnyRecord(std::move(metadata)));
}

const std::vector<vexo_core::AudioTranscript>& resolve_audio_transcripts(
    const std::vector<vexo_core::AudioTranscript>& result) {
  return result;
}

std::vector<vexo_core::AudioTranscript> resolve_audio_transcripts(const schema::TextResult& result) {
  // A typed AudioTranscriptMetadata record wins; otherwise a plain mapping with a "segments" list
  // is accepted.
  if (auto record = result.metadata_as<schema::AudioTranscriptMetadata>()) return record->segments;
  if (!result.metadata) return {};
  const auto* map = std::get_if<vexo::Map>(&*result.metadata);
  if (!map) return {};
  const vexo::Value* segments = map->find("segments");
  if (!segments || segments->is_null()) return {};
  std::vector<vexo_core::AudioTranscript> out;
  for (const vexo::Value& item : segments->as_list()) {
    // Handles already holding an AudioTranscript are copied as they are. Other elements are
    // validated, and a validation failure propagates to the caller.
    if (auto given = vexo::records::record_cast<vexo_core::AudioTranscript>(item))
      out.push_back(*given);
    else
      out.push_back(vexo_core::AudioTranscript::model_validate(item));
  }
  return out;
}

}  // namespace vexo_multimodal::modality_converter
