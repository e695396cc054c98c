// The flow context's lazy processor cache and the mode and preset names.
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/media_toolkit/media_toolkit_test_support.h"

namespace vexo_multimodal::modality_converter::hybrid_video_to_caption {
namespace {

using Processor = media_toolkit::testing::Echo;

// Counts its factory's calls and returns a fixed result; the factory captures this, so a Counted
// must outlive any context that holds its factory.
struct Counted {
  int calls = 0;
  MediaToolkitPtr result;
  ProcessorFactory factory() {
    return [this] {
      ++calls;
      return result;
    };
  }
};

TEST(FlowContextTest, BuildsEachProcessorOnceIntoTheOwnersCache) {
  auto cache = std::make_shared<ProcessorCache>();
  Counted clipper{.result = std::make_shared<Processor>()};
  Counted none{};  // a factory that returns none
  {
    FlowContext ctx{.processors = cache,
                    .processor_factories = {{std::string(UTILITY_VIDEO_CLIPPER), clipper.factory()},
                                            {std::string(UTILITY_AUDIO_EXTRACTOR), none.factory()}}};
    EXPECT_EQ(ctx.get_processor(UTILITY_VIDEO_CLIPPER), clipper.result);
    // The second lookup is answered from the cache, so the factory count stays at 1.
    EXPECT_EQ(ctx.get_processor(UTILITY_VIDEO_CLIPPER), clipper.result);
    EXPECT_EQ(clipper.calls, 1);

    EXPECT_EQ(ctx.get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
    EXPECT_EQ(ctx.get_processor(UTILITY_AUDIO_EXTRACTOR), nullptr);
    EXPECT_EQ(none.calls, 1) << "a stored none is an answer, not a miss";

    // With no entry and no factory, get_processor returns null without storing anything, unlike
    // the stored null above.
    EXPECT_EQ(ctx.get_processor(UTILITY_FRAME_SAMPLER), nullptr);
    EXPECT_FALSE(cache->contains(UTILITY_FRAME_SAMPLER)) << "no factory: nothing stored";
  }
  // The context is gone; what it built stays with the owner.
  ASSERT_TRUE(cache->contains(UTILITY_VIDEO_CLIPPER));
  // The context's processors pointer was the given cache, so its entries outlive the context.
  EXPECT_EQ(cache->at(std::string(UTILITY_VIDEO_CLIPPER)), clipper.result);
  ASSERT_TRUE(cache->contains(UTILITY_AUDIO_EXTRACTOR));
  EXPECT_EQ(cache->at(std::string(UTILITY_AUDIO_EXTRACTOR)), nullptr);
}

TEST(FlowContextTest, AFailingFactoryStoresNothingAndIsCalledAgain) {
  int calls = 0;
  auto sampler = std::make_shared<Processor>();
  FlowContext ctx{.processor_factories = {{std::string(UTILITY_FRAME_SAMPLER), [&]() -> MediaToolkitPtr {
                    // The first call throws and the second returns the sampler, so a throwing
                    // factory leaves no entry and is simply called again.
                    if (++calls == 1) throw std::runtime_error("no backend");
                    return sampler;
                  }}}};
  EXPECT_THROW(ctx.get_processor(UTILITY_FRAME_SAMPLER), std::runtime_error);
  EXPECT_FALSE(ctx.processors->contains(UTILITY_FRAME_SAMPLER));
  EXPECT_EQ(ctx.get_processor(UTILITY_FRAME_SAMPLER), sampler);
  EXPECT_EQ(calls, 2);
}

TEST(FlowContextTest, AnEmptyFactoryIsATypeErrorAndStoresNothing) {
  FlowContext ctx{.processor_factories = {{std::string(UTILITY_VIDEO_CLIPPER), ProcessorFactory{}}}};
  try {
    ctx.get_processor(UTILITY_VIDEO_CLIPPER);
    ADD_FAILURE() << "built";
  } catch (const vexo_core::TypeError& e) {
    // The message quotes the key in repr form, with single quotes.
    EXPECT_STREQ(e.what(), "the processor factory of 'video_clipper' is empty");
  } catch (...) {
    ADD_FAILURE() << "raised " << vexo::exception_type_name(std::current_exception());
  }
  EXPECT_FALSE(ctx.processors->contains(UTILITY_VIDEO_CLIPPER));
}

TEST(FlowContextTest, APrestoredProcessorIsReturnedWithoutItsFactory) {
  auto given = std::make_shared<Processor>();
  auto cache = std::make_shared<ProcessorCache>(ProcessorCache{{std::string(UTILITY_VIDEO_CLIPPER), given}});
  bool called = false;
  FlowContext ctx{.processors = cache,
                  .processor_factories = {{std::string(UTILITY_VIDEO_CLIPPER), [&]() -> MediaToolkitPtr {
                    called = true;
                    return nullptr;
                  }}}};
  // A key already in the cache is returned as it is, and the factory under the same key never
  // runs.
  EXPECT_EQ(ctx.get_processor(UTILITY_VIDEO_CLIPPER), given);
  EXPECT_FALSE(called);
}

TEST(FlowContextTest, DefaultContextsHaveNoComponentsAndOwnCachesOfTheirOwn) {
  FlowContext a, b;
  EXPECT_FALSE(a.video_captioner || a.image_captioner || a.segmenter || a.transcriber ||
               a.keyframe_extractor);
  ASSERT_TRUE(a.processors && b.processors);
  // The default member initializer calls make_shared for each object, so two default contexts
  // never share a cache.
  EXPECT_NE(a.processors, b.processors);
  EXPECT_TRUE(a.processors->empty());
  EXPECT_TRUE(a.processor_factories.empty());
}

TEST(HybridModelsTest, ModesAndPresetsCompareAsTheirValues) {
  EXPECT_EQ(PipelineMode::E2E_COMPREHENSIVE, "e2e_comprehensive");
  EXPECT_EQ(HybridPreset::ORVANE_E2E_AUDIO_DRIVEN, "orvane_e2e_audio_driven");
  ASSERT_EQ(PipelineMode::members().size(), 2u);
  // members() lists modes in declaration order, so index 0 is the direct mode.
  EXPECT_EQ(PipelineMode::members()[0], "direct_lm_caption");
  EXPECT_TRUE(is_component_name("keyframe_extractor"));
  EXPECT_FALSE(is_component_name("audio_extractor")) << "utility keys are not components";
  EXPECT_TRUE(std::is_sorted(ALL_COMPONENTS.begin(), ALL_COMPONENTS.end()));
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::hybrid_video_to_caption
