/*
 * Tests the round trip between audio transcript segments and a text result.
 * transcripts_to_text_result joins the trimmed segment texts into the result and stores every
 * segment unchanged as metadata. resolve_audio_transcripts reads the segments back from typed
 * metadata or from a plain mapping, and passes a segment vector straight through. Malformed
 * mapping metadata must raise ValidationError.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/result_utils.h"

#include <gtest/gtest.h>

#include "support/records/validation_error.h"
#include "vexo_multimodal/schema/audio_transcript_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo_core::AudioTranscript;

TEST(TranscriptResultsTest, JoinsTrimmedTextsAndKeepsEverySegment) {
  // Trimming also removes the no-break and em spaces, and blank texts add nothing, while inner
  // runs such as the double space survive. The joined result is therefore "hello two  spaces
  // tail".
  const std::vector<AudioTranscript> segments = {
      {.text = " hello ", .start_time = 0, .end_time = 1},
      {.text = "", .start_time = 1, .end_time = 2},
      {.text = "   ", .start_time = 2, .end_time = 3},
      {.text = "two  spaces\n", .start_time = 3, .end_time = 4, .lang_id = "en"},
      {.text = "\u00a0tail\u2003", .start_time = 4, .end_time = 5}};
  const schema::TextResult r = transcripts_to_text_result(segments);
  EXPECT_EQ(r.result, "hello two  spaces tail");
  EXPECT_EQ(r.tag, "transcript");
  auto meta = r.metadata_as<schema::AudioTranscriptMetadata>();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->segments, segments);
  EXPECT_EQ(resolve_audio_transcripts(r), segments);
  // A vector argument comes back as the same object, not a copy, as the address comparison shows.
  EXPECT_EQ(&resolve_audio_transcripts(segments), &segments);

  const schema::TextResult empty = transcripts_to_text_result({});
  EXPECT_EQ(empty.result, "");
  EXPECT_TRUE(resolve_audio_transcripts(empty).empty());
}

TEST(TranscriptResultsTest, SegmentsFromMappingMetadata) {
  schema::TextResult r;
  r.metadata = vexo::Map{
      {"segments", vexo::List{vexo::Map{{"text", "a"}, {"start_time", 0}, {"end_time", 1.5},
                                        {"lang_id", "id"}},
                              vexo::records::to_value(AudioTranscript{.text = "b", .end_time = 2})}}};
  const auto segments = resolve_audio_transcripts(r);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (AudioTranscript{.text = "a", .start_time = 0, .end_time = 1.5, .lang_id = "id"}));
  EXPECT_EQ(segments[1].text, "b");

  // No metadata, an empty mapping and an empty segment list all resolve to no segments.
  for (const schema::ResultMetadata& m :
       {schema::ResultMetadata{}, schema::ResultMetadata{vexo::Map{}},
        schema::ResultMetadata{vexo::Map{{"segments", vexo::List{}}}}}) {
    schema::TextResult other;
    other.metadata = m;
    EXPECT_TRUE(resolve_audio_transcripts(other).empty());
  }
  schema::TextResult bad;
  // A string start time fails validation instead of being skipped.
  bad.metadata = vexo::Map{{"segments", vexo::List{vexo::Map{{"text", "a"}, {"start_time", "x"}}}}};
  EXPECT_THROW(resolve_audio_transcripts(bad), vexo::records::ValidationError);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
