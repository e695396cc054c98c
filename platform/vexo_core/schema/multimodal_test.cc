/*
 * Tests the multimodal records. It covers validation from mappings, the issues reported for bad
 * input as "kind@path" strings, copying with updates, VideoSegment's caption fallback, and a
 * record derived from VideoCaptionMetadata. `issues_of` runs a lambda and gives the issues its
 * validation reported. Table cases add the input's repr to a failure, so the failing input is
 * shown.
 */
#include "platform/vexo_core/schema/multimodal.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"
#include "support/records/records_test_util.h"

namespace vexo_core {
namespace {

using vexo::records::issues_of;
using Issues = std::vector<std::string>;

TEST(MultimodalRecordsTest, AudioTranscriptValidatesAndCopies) {
  const AudioTranscript seg{.text = "hello", .start_time = 0.0, .end_time = 1.5};
  // The integer 0 is accepted for a double field and compares equal to 0.0.
  EXPECT_EQ(
      AudioTranscript::model_validate({{"text", "hello"}, {"start_time", 0}, {"end_time", 1.5}}),
      seg);
  // All issues are reported together, here a wrongly typed field and a missing one, not only the
  // first.
  EXPECT_EQ(issues_of([] {
              AudioTranscript::model_validate({{"text", 1}, {"start_time", 0}});
            }),
            (Issues{"string_type@text", "missing@end_time"}));

  // The unknown key "x" is ignored, and the integer 2 becomes the time 2.0.
  const AudioTranscript moved = seg.model_copy({{"start_time", 2}, {"lang_id", "en"}, {"x", 1}});
  EXPECT_EQ(moved, (AudioTranscript{
                       .text = "hello", .start_time = 2.0, .end_time = 1.5, .lang_id = "en"}));
  // `model_copy` leaves the source record unchanged.
  EXPECT_EQ(seg.start_time, 0.0);
  // `model_copy` reports a wrongly typed value as a TypeError instead of as validation issues.
  EXPECT_THROW(seg.model_copy({{"end_time", "late"}}), TypeError);
  EXPECT_THROW(seg.model_copy({{"lang_id", 3}}), TypeError);
}

TEST(MultimodalRecordsTest, VideoSegmentsAndKeyframes) {
  // A null "end_time" leaves the optional empty rather than failing.
  const VideoSegment window =
      VideoSegment::model_validate({{"start_time", 1}, {"end_time", nullptr}});
  EXPECT_EQ(window.start_time, 1.0);
  EXPECT_FALSE(window.end_time.has_value());
  EXPECT_TRUE(window.keyframes.empty());

  const VideoSegment full = VideoSegment::model_validate(
      {{"start_time", 0},
       {"end_time", 10},
       {"transcripts", vexo::List{vexo::Map{{"text", "hi"}, {"start_time", 0}, {"end_time", 1}}}},
       {"keyframes", vexo::List{vexo::Map{{"time_offset", 2}, {"caption", "a dog"}}}}});
  // No captions were given, so they come from the keyframe's caption.
  EXPECT_EQ(full.segment_caption, std::vector<std::string>{"a dog"});
  // Dumping and validating again gives an equal record, including the captions filled the first
  // time.
  EXPECT_EQ(VideoSegment::model_validate(full.model_dump()), full);  // round trip

  // Captions come from the keyframes, else the transcripts; given ones stay.
  EXPECT_EQ(VideoSegment::model_validate(
                {{"transcripts",
                  vexo::List{vexo::Map{{"text", " "}, {"start_time", 0}, {"end_time", 1}},
                             vexo::Map{{"text", "said"}, {"start_time", 1}, {"end_time", 2}}}}})
                .segment_caption,
            std::vector<std::string>{"said"});
  // Given captions are kept even though a keyframe has its own caption.
  EXPECT_EQ(VideoSegment::model_validate(
                {{"segment_caption", vexo::List{"own"}},
                 {"keyframes", vexo::List{vexo::Map{{"time_offset", 0}, {"caption", "k"}}}}})
                .segment_caption,
            std::vector<std::string>{"own"});

  // Each case pairs an input with the exact issues it must produce, in order.
  struct Case {
    vexo::Value input;
    Issues issues;
  } cases[] = {
      {vexo::Map{{"keyframes", vexo::List{vexo::Map{{"caption", "x"}}}}},
       {"missing@keyframes.0.time_offset"}},
      {vexo::Map{{"start_time", "soon"}, {"segment_caption", "x"}},
       {"float_type@start_time", "list_type@segment_caption"}},
      {vexo::Value("not a segment"), {"model_type@"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(issues_of([&] { VideoSegment::model_validate(c.input); }), c.issues)
        << vexo::repr(c.input);
  }
  // An absent caption validates to null.
  EXPECT_EQ(Keyframe::model_validate(vexo::Map{{"time_offset", 1}}).caption, std::nullopt);
  // The repr prints floats with a decimal point, null as None, and empty lists as [].
  EXPECT_EQ(window.repr(),
            "VideoSegment(start_time=1.0, end_time=None, transcripts=[], segment_caption=[], "
            "keyframes=[])");
}

// A record derived from VideoCaptionMetadata that takes over its fields by inheriting the base
// schema.
struct DerivedMetadata : vexo::records::Record<DerivedMetadata, VideoCaptionMetadata> {
  static const vexo::records::Schema<DerivedMetadata>& schema() {
    static const auto s = vexo::records::Schema<DerivedMetadata>("DerivedMetadata")
                              .inherit(VideoCaptionMetadata::schema());
    return s;
  }
};

TEST(MultimodalRecordsTest, VideoCaptionMetadataCanBeDerivedFrom) {
  const vexo::Map input{{"video_summary", "s"},
                        {"segments", vexo::List{vexo::Map{{"start_time", 0}, {"end_time", 1}}}}};
  DerivedMetadata d = DerivedMetadata::model_validate(input);
  EXPECT_EQ(d.segments.size(), 1u);
  // The derived record validates and dumps the same fields as the base.
  EXPECT_EQ(d.model_dump(), VideoCaptionMetadata::model_validate(input).model_dump());
  // A value made from the derived record can be cast to the base record type.
  EXPECT_NE(vexo::records::record_cast<VideoCaptionMetadata>(vexo::records::to_value(d)), nullptr);
  // A segment entry that is not a mapping is reported at its index within "segments".
  EXPECT_EQ(issues_of([] {
              DerivedMetadata::model_validate({{"segments", vexo::List{1}}});
            }),
            Issues{"model_type@segments.0"});
}

}  // namespace
}  // namespace vexo_core
