/*
 * Tests BaseSegmenter through a segmenter with fixed plans whose materialise step can write bad
 * metadata or fail at a chosen index. The tests cover materialising every plan in order. They also
 * cover refusing wrong MIME types, unknown named arguments and list input before any hook runs.
 * Finally they check when output metadata gets validated.
 */
#include "vexo_multimodal/media_toolkit/segmenter/base_segmenter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::media_toolkit {
namespace {

namespace mm = vexo_multimodal::exceptions;
using testing::attachment;
using testing::run;

// Plans the given windows; materialises each as an attachment carrying the
// plan, or bad metadata / a failure at chosen indices.
class PlanSegmenter : public BaseSegmenter {
 public:
  // MediaToolkit is initialised here because BaseSegmenter inherits it virtually, and the most
  // derived class constructs a virtual base.
  explicit PlanSegmenter(std::vector<Segment> plans)
      : MediaToolkit("PlanSegmenter", BaseSegmenter::SUPPORTED_MIMETYPES()),
        plans(std::move(plans)) {}
  std::vector<Segment> plans;
  // Both start empty, and an empty optional never equals an index, so by default no index triggers
  // a fault.
  std::optional<int> bad_metadata_at, fail_at;
  // Indices passed to _materialize in call order, recorded before any fault so a failing index
  // still appears.
  std::vector<int> materialized;

 protected:
  asio::awaitable<std::vector<Segment>> _segment(AttachmentPtr) override { co_return plans; }
  asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr, Segment plan, int index) override {
    materialized.push_back(index);
    if (fail_at == index) throw vexo_core::RuntimeError("clip failed");
    auto out = attachment("video/mp4");
    // Bad metadata puts a string where start_time needs a number, which only the Segment validator
    // notices.
    out->metadata = bad_metadata_at == index ? vexo::Map{{"start_time", "soon"}} : plan.model_dump();
    co_return out;
  }
};

// windows(3) gives the plans [0, 1], [1, 2] and [2, 3] seconds.
std::vector<Segment> windows(int n) {
  std::vector<Segment> out;
  for (int i = 0; i < n; ++i) out.push_back(Segment{.start_time = i * 1.0, .end_time = i + 1.0});
  return out;
}

TEST(BaseSegmenterTest, MaterialisesEveryPlanInOrder) {
  PlanSegmenter empty({});
  // An empty plan list yields an empty attachment list without calling _materialize.
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(run(empty.process(attachment("video/mp4")))).empty());
  EXPECT_TRUE(empty.materialized.empty());

  PlanSegmenter three(windows(3));
  auto out = std::get<std::vector<AttachmentPtr>>(
      run(three.process(attachment("audio/wav"), {{"process_config", vexo::Map{{"any", 1}}}})));
  EXPECT_EQ(three.materialized, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(out.size(), 3u);
  // The third output carries plan [2, 3], so its start_time is 2.0.
  EXPECT_EQ(out[2]->metadata.at("start_time"), vexo::Value(2.0));
  EXPECT_EQ(run(three.segment(attachment("video/mp4"))).size(), 3u);
  EXPECT_EQ(run(three.materialize(attachment("video/mp4"), windows(1)[0]))->metadata.at("end_time"),
            vexo::Value(1.0));
  EXPECT_EQ(three.materialized.back(), 0);  // the default index
}

TEST(BaseSegmenterTest, RefusesBeforeAnyHookRuns) {
  PlanSegmenter s(windows(2));
  const auto image = attachment("image/png");
  EXPECT_THROW(run(s.process(image)), mm::MediaInputUnsupportedError);
  EXPECT_THROW(run(s.segment(image)), mm::MediaInputUnsupportedError);
  EXPECT_THROW(run(s.materialize(image, windows(1)[0])), mm::MediaInputUnsupportedError);
  try {
    run(s.process(attachment("video/mp4"), {{"fps", 2}}));
    FAIL();
  } catch (const vexo_core::TypeError& e) {
    // The message names the class through the name given to MediaToolkit.
    EXPECT_STREQ(e.what(), "PlanSegmenter._process() got an unexpected keyword argument 'fps'");
  }
  // A list of attachments is refused with a TypeError; only a single attachment is segmented.
  EXPECT_THROW(run(s.process(std::vector<AttachmentPtr>{attachment("video/mp4")})),
               vexo_core::TypeError);
  EXPECT_TRUE(s.materialized.empty());
}

// Metadata is validated after all three outputs exist, so index 2 is still materialised after bad
// metadata at 1. A thrown failure at 1 stops the loop before 2.
TEST(BaseSegmenterTest, OutputsAreCheckedOnlyOnceAllAreMaterialised) {
  PlanSegmenter bad(windows(3));
  bad.bad_metadata_at = 1;
  EXPECT_THROW(run(bad.process(attachment("video/mp4"))), vexo::records::ValidationError);
  EXPECT_EQ(bad.materialized, (std::vector<int>{0, 1, 2}));
  // materialize alone does not check.
  EXPECT_NO_THROW(run(bad.materialize(attachment("video/mp4"), windows(1)[0], 1)));

  PlanSegmenter failing(windows(3));
  failing.fail_at = 1;
  EXPECT_THROW(run(failing.process(attachment("video/mp4"))), vexo_core::RuntimeError);
  EXPECT_EQ(failing.materialized, (std::vector<int>{0, 1}));

  const MediaValue none(std::vector<AttachmentPtr>{});
  // The validator returns the very object passed, checked by address, for an empty list and for a
  // single attachment.
  EXPECT_EQ(&bad.output_validator(none), &none);
  const MediaValue one(attachment("video/mp4"));
  EXPECT_EQ(&bad.output_validator(one), &one);
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
