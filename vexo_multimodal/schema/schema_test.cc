// The schema package and its older import paths: the same types under every
// path, the export lists, and the notices of the deprecated paths.
#include "vexo_multimodal/schema/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "platform/vexo_core/utils/imports.h"
#include "support/records/records_test_util.h"
#include "vexo_multimodal/modality_converter/schema/audio_transcript.h"
#include "vexo_multimodal/modality_converter/schema/caption.h"
#include "vexo_multimodal/modality_converter/schema/caption_result.h"
#include "vexo_multimodal/modality_converter/schema/mermaid.h"
#include "vexo_multimodal/modality_converter/schema/schema.h"
#include "vexo_multimodal/modality_converter/schema/text_result.h"
#include "vexo_multimodal/modality_converter/schema/video_caption_result.h"
#include "vexo_multimodal/schema/audio_transcript.h"
#include "vexo_multimodal/schema/video_caption_metadata.h"
#include "vexo_multimodal/schema/video_caption_result.h"

// The old names are used here on purpose.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vexo_multimodal::schema {
namespace {

namespace old = modality_converter::schema;

// These are checked at compile time: each old name is the very same type as the new one, not a
// copy. VideoCaptionResult is the exception, which the last check covers.
static_assert(std::is_same_v<Segment, vexo_core::VideoSegment>);
static_assert(std::is_same_v<video_caption_metadata::Segment, vexo_core::VideoSegment>);
static_assert(std::is_same_v<video_caption_metadata::Keyframe, Keyframe>);
static_assert(std::is_same_v<video_caption_result::Segment, Segment>);
static_assert(std::is_same_v<video_caption_result::VideoCaptionResult, VideoCaptionResult>);
static_assert(std::is_same_v<audio_transcript::AudioTranscript, vexo_core::AudioTranscript>);
static_assert(std::is_same_v<old::Caption, Caption>);
static_assert(std::is_same_v<old::caption::Caption, Caption>);
static_assert(std::is_same_v<old::caption_result::CaptionResult, CaptionResult>);
static_assert(std::is_same_v<old::mermaid::Mermaid, Mermaid>);
static_assert(std::is_same_v<old::text_result::TextResult, TextResult>);
static_assert(std::is_same_v<old::TextResult, TextResult>);
static_assert(std::is_same_v<old::Segment, Segment>);
static_assert(std::is_same_v<old::video_caption_result::Segment, Segment>);
static_assert(std::is_same_v<old::audio_transcript::AudioTranscript, AudioTranscript>);
// VideoCaptionResult is a derived type rather than an alias, so only the base relation can hold.
static_assert(std::is_base_of_v<vexo_core::VideoCaptionMetadata, VideoCaptionResult>);

// Turns an export array into strings, so gtest can compare it with a literal list and print any
// mismatch.
template <std::size_t N>
std::vector<std::string> names(const std::array<std::string_view, N>& exports) {
  return {exports.begin(), exports.end()};
}

TEST(SchemaPackageTest, ExportLists) {
  using V = std::vector<std::string>;
  EXPECT_EQ(names(EXPORTS),
            (V{"AudioTranscript", "Caption", "CaptionResult", "Mermaid", "OcrResult", "TextResult",
               "VideoCaptionMetadata", "VideoCaptionResult", "Segment", "Keyframe"}));
  // The old converter package lists fewer names: CaptionResult, Mermaid, OcrResult and
  // VideoCaptionResult are absent.
  EXPECT_EQ(names(old::EXPORTS), (V{"AudioTranscript", "Caption", "TextResult",
                                    "VideoCaptionMetadata", "Segment", "Keyframe"}));
  EXPECT_EQ(names(video_caption_metadata::EXPORTS),
            (V{"Keyframe", "Segment", "VideoCaptionMetadata"}));
  EXPECT_EQ(names(video_caption_result::EXPORTS),
            (V{"Keyframe", "Segment", "VideoCaptionMetadata", "VideoCaptionResult"}));
  EXPECT_EQ(names(old::video_caption_result::EXPORTS),
            (V{"Keyframe", "Segment", "VideoCaptionMetadata"}));
}

// Resets the notices before each test, so every test sees first-use notices again. capture_ is
// declared after notices_ and full_, so both exist before the handler is installed and are
// destroyed only after it goes.
class DeprecatedPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { vexo_core::reset_deprecation_notices_for_testing(); }
  // Returns the names captured so far and clears them, so each check sees only the notices since
  // the last take.
  std::vector<std::string> take() { return std::exchange(notices_, {}); }

  std::vector<std::string> notices_;
  std::vector<vexo_core::DeprecationNotice> full_;
  vexo_core::ScopedDeprecationHandler capture_{[this](const vexo_core::DeprecationNotice& n) {
    notices_.push_back(n.name);
    full_.push_back(n);
  }};
};

// Only the old paths actually used give notices: a module under the old
// converter package gives that package's notice first, and no path gives the
// notice of the deprecated video caption result path unless it is used.
TEST_F(DeprecatedPathsTest, EachUsedPathGivesItsNoticeOnce) {
  using V = std::vector<std::string>;
  // The mermaid module is reached through the old converter package, so that package's notice
  // comes first.
  old::mermaid::_warn_deprecated_import();
  EXPECT_EQ(take(), (V{"vexo_multimodal.modality_converter.schema",
                       "vexo_multimodal.modality_converter.schema.mermaid"}));
  // The package notice was already given, so caption yields only its own notice, and the repeated
  // mermaid call yields nothing.
  old::caption::_warn_deprecated_import();
  old::mermaid::_warn_deprecated_import();
  EXPECT_EQ(take(), V{"vexo_multimodal.modality_converter.schema.caption"});
  audio_transcript::_warn_deprecated_import();
  video_caption_metadata::_warn_deprecated_import();
  EXPECT_EQ(take(), (V{"vexo_multimodal.schema.audio_transcript",
                       "vexo_multimodal.schema.video_caption_metadata"}));
  // The second call gives no notice, because each notice comes once.
  video_caption_result::_warn_deprecated_import();
  video_caption_result::_warn_deprecated_import();
  EXPECT_EQ(take(), V{"vexo_multimodal.schema.video_caption_result"});

  // full_ keeps every notice in order: 0 converter package, 1 mermaid, 2 caption, 3
  // audio_transcript, 4 video_caption_metadata, 5 video_caption_result.
  for (const auto& n : full_) {
    EXPECT_EQ(n.options.deprecated_in, "0.3.36");
    EXPECT_EQ(n.options.removed_in, "0.4.0");
    EXPECT_EQ(n.options.current_version, "0.3.36");
  }
  // Index 2 is the caption module, whose text points at the new caption path.
  EXPECT_EQ(full_[0].options.details, "Use vexo_multimodal.schema instead.");
  EXPECT_EQ(full_[2].options.details, "Import from vexo_multimodal.schema.caption instead.");
  EXPECT_EQ(full_[3].options.details, "Import from vexo_core.schema.multimodal instead.");
}

// Constructing a VideoCaptionResult gives the old path's notice and then the type's notice.
// Validation and dumps match VideoCaptionMetadata exactly.
TEST_F(DeprecatedPathsTest, VideoCaptionResultIsAVideoCaptionMetadata) {
  const vexo::Map good{{"video_summary", "s"},
                       {"segments", vexo::List{vexo::Map{{"start_time", 1}}}}};
  // A keyframe given as an empty mapping fails, and the derived type must report the same issues
  // as its base.
  const vexo::Map bad{{"segments", vexo::List{vexo::Map{{"keyframes", vexo::List{vexo::Map{}}}}}}};
  VideoCaptionResult r = VideoCaptionResult::model_validate(good);
  EXPECT_EQ(r.model_dump(), VideoCaptionMetadata::model_validate(good).model_dump());
  EXPECT_EQ(vexo::records::issues_of([&] { VideoCaptionResult::model_validate(bad); }),
            vexo::records::issues_of([&] { VideoCaptionMetadata::model_validate(bad); }));
  // Casting to the base type succeeds because record_cast accepts derived types.
  EXPECT_NE(vexo::records::record_cast<VideoCaptionMetadata>(vexo::records::to_value(r)), nullptr);
  // The type is constructed several times here, yet each notice appears only once.
  EXPECT_EQ(take(), (std::vector<std::string>{"vexo_multimodal.schema.video_caption_result",
                                              "VideoCaptionResult"}));
}

}  // namespace
}  // namespace vexo_multimodal::schema
