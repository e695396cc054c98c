/*
 * Tests the validation rules of the text-result records. issues_of collects one "kind@path" string
 * per failing field, in field order, so each expectation pins both which fields fail and how.
 */
#include "vexo_multimodal/schema/text_result.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/records/records_test_util.h"
#include "vexo_multimodal/schema/audio_transcript_result.h"
#include "vexo_multimodal/schema/caption_result.h"
#include "vexo_multimodal/schema/mermaid.h"
#include "vexo_multimodal/schema/ocr_result.h"

namespace vexo_multimodal::schema {
namespace {

using vexo::records::issues_of;
using Issues = std::vector<std::string>;

TEST(TextResultTest, RequiredFieldsAndMetadataKinds) {
  // An empty string satisfies required, which needs the key to be present, not non-empty.
  TextResult empty = TextResult::model_validate({{"result", ""}, {"tag", "ocr"}});
  EXPECT_EQ(empty.result, "");
  EXPECT_FALSE(empty.metadata.has_value());

  EXPECT_EQ(issues_of([] {
              TextResult::model_validate({{"result", "x"}});
            }),
            Issues{"missing@tag"});
  // Both missing fields are reported together, in the order of the schema.
  EXPECT_EQ(issues_of([] { TextResult::model_validate(vexo::Map{}); }),
            (Issues{"missing@result", "missing@tag"}));
  // Metadata must be a mapping or a record. A number, a string or even a list fails as a single
  // union_type issue.
  for (const vexo::Value& bad : {vexo::Value(3), vexo::Value("text"), vexo::Value(vexo::List{})}) {
    EXPECT_EQ(issues_of([&] {
                TextResult::model_validate({{"result", "x"}, {"tag", "t"}, {"metadata", bad}});
              }),
              Issues{"union_type@metadata"})
        << vexo::repr(bad);
  }
  // A present null fails as string_type, not as missing.
  EXPECT_EQ(issues_of([] {
              TextResult::model_validate({{"result", 1}, {"tag", nullptr}});
            }),
            (Issues{"string_type@result", "string_type@tag"}));

  // A record keeps its own type; a mapping stays a mapping.
  auto ocr = std::make_shared<OcrResult>(OcrResult::model_validate({{"text", "A"}}));
  TextResult with_ocr = TextResult::model_validate(
      {{"result", "A"},
       {"tag", "ocr"},
       {"metadata", vexo::records::to_value(vexo::records::AnyRecord(ocr))}});
  // Pointer equality shows the record is kept as the same shared object, with its own type.
  EXPECT_EQ(with_ocr.metadata_as<OcrResult>(), ocr);
  // A record of another type gives null rather than a failure.
  EXPECT_EQ(with_ocr.metadata_as<Mermaid>(), nullptr);
  TextResult with_map = TextResult::model_validate(
      {{"result", "s"}, {"tag", "caption"}, {"metadata", vexo::Map{{"video_duration", nullptr}}}});
  EXPECT_EQ(std::get<vexo::Map>(*with_map.metadata), (vexo::Map{{"video_duration", nullptr}}));

  // Assignment after construction is not validated.
  with_map.metadata = vexo::records::AnyRecord(
      std::make_shared<CaptionResult>(CaptionResult::model_validate({{"captions", "c"}})));
  // The assigned CaptionResult is read back directly, with no validation step in between.
  EXPECT_NE(with_map.metadata_as<CaptionResult>(), nullptr);
}

TEST(TextResultTest, MermaidAndOcrDefaults) {
  // The unknown key filename is ignored rather than reported.
  Mermaid m = Mermaid::model_validate({{"filename", "a.png"}, {"diagram_type", "flowchart"}});
  EXPECT_EQ(m.diagram_type, "flowchart");
  EXPECT_EQ(m.model_dump(), (vexo::Map{{"diagram_type", "flowchart"}, {"context", nullptr}}));

  OcrResult a = OcrResult::model_validate({{"text", "t"}});
  // The second instance checks that the default lines vector is not shared between records.
  OcrResult b = OcrResult::model_validate({{"text", "t"}});
  EXPECT_TRUE(a.lines.empty());
  EXPECT_FALSE(a.confidence.has_value());
  EXPECT_EQ(a.page_count, 1);
  a.lines.push_back("line");
  EXPECT_TRUE(b.lines.empty());

  // Neither the confidence range nor a page_count of 0 is rejected.
  OcrResult odd =
      OcrResult::model_validate({{"text", "t"}, {"confidence", 1.5}, {"page_count", 0}});
  EXPECT_EQ(odd.confidence, 1.5);
  EXPECT_EQ(odd.page_count, 0);
  EXPECT_EQ(issues_of([] {
              OcrResult::model_validate({{"text", nullptr}});
            }),
            Issues{"string_type@text"});
  EXPECT_EQ(issues_of([] {
              // An element issue names its index in the path: lines.1 is the second element.
              OcrResult::model_validate({{"text", "t"}, {"lines", vexo::List{"a", 1}}});
            }),
            Issues{"string_type@lines.1"});
}

TEST(TextResultTest, AudioTranscriptMetadataSegments) {
  // With no segments key, segments defaults to empty.
  EXPECT_TRUE(AudioTranscriptMetadata::model_validate(vexo::Map{}).segments.empty());
  const vexo_core::AudioTranscript first{.text = "hi", .start_time = 0, .end_time = 1};
  auto meta = std::make_shared<AudioTranscriptMetadata>(AudioTranscriptMetadata::model_validate(
      {{"segments", vexo::List{vexo::records::to_value(first),
                               vexo::Map{{"text", " "}, {"start_time", 1}, {"end_time", 2}}}}}));
  ASSERT_EQ(meta->segments.size(), 2u);
  EXPECT_EQ(meta->segments[0], first);
  EXPECT_EQ(meta->segments[1].text, " ");
  EXPECT_EQ(
      issues_of([] {
        // A wrong text type does not stop the missing-field checks. All three issues are reported
        // with full dotted paths.
        AudioTranscriptMetadata::model_validate({{"segments", vexo::List{vexo::Map{{"text", 1}}}}});
      }),
      (Issues{"string_type@segments.0.text", "missing@segments.0.start_time",
              "missing@segments.0.end_time"}));
  TextResult transcript = TextResult::model_validate(
      {{"result", "hi"},
       {"tag", "transcript"},
       {"metadata", vexo::records::to_value(vexo::records::AnyRecord(meta))}});
  // A derived metadata record is read back as its own type, as the same object.
  EXPECT_EQ(transcript.metadata_as<AudioTranscriptMetadata>(), meta);
}

}  // namespace
}  // namespace vexo_multimodal::schema
