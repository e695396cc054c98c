/*
 * Tests the keyframe extractor base through one test double, PlanExtractor, which returns fixed
 * plans and records each index it materialises. The single test covers several cases: two plans
 * materialised in order with their metadata kept, and non-video input rejected by process, extract
 * and materialize. It also covers an unknown keyword argument, an empty result for an extractor
 * with no plans, and bad output metadata that fails validation only after every plan has been
 * materialised.
 */
#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"

#include <gtest/gtest.h>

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

// Plans the given keyframes; materialises each as a frame image carrying the
// plan, or metadata that is no keyframe.
class PlanExtractor : public BaseKeyframeExtractor {
 public:
  explicit PlanExtractor(std::vector<Keyframe> plans)
      : MediaToolkit("PlanExtractor", BaseKeyframeExtractor::SUPPORTED_MIMETYPES()),
        plans(std::move(plans)) {}
  std::vector<Keyframe> plans;
  std::vector<int> materialized;
  // When set, _materialize writes metadata with no time_offset, which the output check is expected
  // to reject as a Keyframe.
  bool bad_metadata = false;

 protected:
  asio::awaitable<std::vector<Keyframe>> _extract(AttachmentPtr) override { co_return plans; }
  asio::awaitable<AttachmentPtr> _materialize(AttachmentPtr, Keyframe plan, int index) override {
    materialized.push_back(index);
    auto out = attachment("image/png", "frame.png", "png");
    out->metadata = bad_metadata ? vexo::Map{{"caption", "no time"}} : plan.model_dump();
    co_return out;
  }
};

TEST(BaseKeyframeExtractorTest, SameContractWithKeyframesAndVideoOnly) {
  // Two plans, so materialisation must see indices 0 then 1 and the second output must carry
  // time_offset 2.0.
  PlanExtractor two({Keyframe{.time_offset = 1.0}, Keyframe{.time_offset = 2.0}});
  auto out = std::get<std::vector<AttachmentPtr>>(run(two.process(attachment("video/mp4"))));
  EXPECT_EQ(two.materialized, (std::vector<int>{0, 1}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]->metadata.at("time_offset"), vexo::Value(2.0));

  const auto audio = attachment("audio/wav");
  EXPECT_THROW(run(two.process(audio)), mm::MediaInputUnsupportedError);
  EXPECT_THROW(run(two.extract(audio)), mm::MediaInputUnsupportedError);
  EXPECT_THROW(run(two.materialize(audio, Keyframe{})), mm::MediaInputUnsupportedError);
  // A valid video with an unknown keyword argument is expected to fail with TypeError rather than
  // be ignored.
  EXPECT_THROW(run(two.process(attachment("video/mp4"), {{"other", 1}})), vexo_core::TypeError);

  PlanExtractor empty({});
  EXPECT_TRUE(std::get<std::vector<AttachmentPtr>>(run(empty.process(attachment("video/mp4")))).empty());

  two.bad_metadata = true;
  two.materialized.clear();
  EXPECT_THROW(run(two.process(attachment("video/mp4"))), vexo::records::ValidationError);
  // Both indices are recorded even though validation fails, so outputs are checked after all plans
  // are materialised, not one by one.
  EXPECT_EQ(two.materialized, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace vexo_multimodal::media_toolkit
