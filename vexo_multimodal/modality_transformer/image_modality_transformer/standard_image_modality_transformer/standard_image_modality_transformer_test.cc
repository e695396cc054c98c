/*
 * Tests StandardImageModalityTransformer with scripted doubles: a router that returns a fixed
 * route and records every attachment, and converters that record their calls and return fixed
 * results. Each transform is awaited to completion through vexo::testing::run. Assertions then
 * read what the router saw, what each converter received and what was logged under the
 * transformer's logger name. The fixture skips when the router package is absent. The config test
 * instead marks that package unavailable itself, so its expected errors must come before any
 * router is built.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/transformer_test_support.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace vexo_multimodal::modality_transformer {
namespace {

using namespace vexo_multimodal::constants;
using testing::caption_result;
using testing::RecordingConverter;
using testing::ScriptedRouter;
using testing::text_result;
namespace sd = standard_image_modality_transformer;

// The capture attaches to the logger registered under the header's LOGGER_NAME, so the messages
// the transformer logs there are what capture.handler().messages() returns.
std::shared_ptr<vexo_core::Logger> module_logger() {
  return vexo_core::LoggerManager().get_logger(sd::LOGGER_NAME);
}

// Decodes the bytes and returns the pair Image::size gives; the cases read it as (width, height),
// as a 1000x200 image staying {1000, 200} shows.
std::pair<int, int> size_of(const vexo::Bytes& bytes) {
  return utils::image_codec::Image::open(bytes.data).size();
}

// Runs f and returns the what() text of a std::exception it throws, or "(nothing raised)" when it
// returns normally, so a test can compare exact messages; a throw not derived from std::exception
// propagates.
template <class F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// A router over "chart" and "diagram" answering `answer`, "general_image"
// by default, and a transformer mapping chart to a captioner and diagram and
// general_image to a Mermaid converter.
struct Rig {
  // The router's route set holds only chart and diagram, while general_image is its default route;
  // the mapping covers all three, so both routing and skip_routing reach a converter.
  explicit Rig(std::string answer = "chart")
      : router(std::make_shared<ScriptedRouter>(std::set<std::string>{"chart", "diagram"},
                                                "general_image", std::move(answer))),
        captioner(std::make_shared<RecordingConverter>(caption_result({"A bar chart"}))),
        mermaid(std::make_shared<RecordingConverter>(text_result("graph TD; A-->B", "mermaid"))),
        transformer(router,
                    RouteMapping{{"chart", captioner}, {"diagram", mermaid}, {"general_image", mermaid}}) {}
  std::shared_ptr<ScriptedRouter> router;
  std::shared_ptr<RecordingConverter> captioner;
  std::shared_ptr<RecordingConverter> mermaid;
  StandardImageModalityTransformer transformer;
};

// Constructing a transformer needs the router extra; a build without it
// refuses (what the seam shows in the first test).
class StandardImageModalityTransformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vexo_core::is_optional_package_available("vexo_pipeline"))
      GTEST_SKIP() << "built without the router extra (VEXO_WITH_ROUTER=OFF)";
  }
};

TEST_F(StandardImageModalityTransformerTest, ConstructionNeedsTheRouterPackageAndEveryRouteMapped) {
  auto router = std::make_shared<ScriptedRouter>(std::set<std::string>{"chart", "diagram", "table"},
                                                 "general_image", "chart");
  auto converter = std::make_shared<RecordingConverter>(caption_result({"x"}));
  // The router may return chart, diagram or table but only diagram is mapped, so the message lists
  // the other two, sorted and quoted.
  EXPECT_EQ(message_of([&] { StandardImageModalityTransformer(router, {{"diagram", converter}}); }),
            "Missing routes: {'chart', 'table'}");
  {
    // With vexo_pipeline marked unavailable, the same under-mapped arguments raise ImportError
    // instead of the missing-routes ValueError.
    vexo_core::ScopedUnavailablePackagesForTesting off({"vexo_pipeline"});
    EXPECT_THROW(StandardImageModalityTransformer(router, {{"diagram", converter}}),
                 vexo_core::ImportError)
        << "the package check comes first";
  }
  // More routes than the router returns, and an unmapped default route, are accepted.
  const RouteMapping more{{"chart", converter}, {"diagram", converter}, {"table", converter},
                          {"photo", converter}};
  // Four entries are accepted although the default route general_image has none, and route_mapping
  // keeps all four as given.
  StandardImageModalityTransformer t(router, more);
  EXPECT_EQ(t.route_mapping.size(), 4u);
}

TEST_F(StandardImageModalityTransformerTest, RoutesTheResizedImageAndConvertsItByTheRoute) {
  Rig rig("chart");
  vexo_testing::ScopedLogCapture capture(module_logger());
  const std::string png = vexo_multimodal::testing::make_image(64, 64, ".png");
  // The 64x64 PNG is below the default 128x128 minimum, so the router sees a 128x128 image and the
  // captioner gets those same enlarged bytes.
  const TransformResult r = vexo::testing::run(
      rig.transformer.transform(vexo::Bytes(png), "What is shown?", {{"language", "en"}}));

  ASSERT_EQ(rig.router->seen.size(), 1u);
  EXPECT_EQ(size_of(rig.router->seen[0]->data), std::make_pair(128, 128));
  ASSERT_EQ(rig.captioner->calls.size(), 1u);
  EXPECT_EQ(rig.captioner->calls[0].source, vexo::Value(rig.router->seen[0]->data))
      << "the converter gets the bytes the router saw";
  // The query is added to the converter's options under "query", beside the caller's "language".
  EXPECT_EQ(rig.captioner->calls[0].options,
            (vexo::Kwargs{{"query", "What is shown?"}, {"language", "en"}}));
  EXPECT_TRUE(rig.mermaid->calls.empty());
  EXPECT_EQ(r.route, "chart");
  // For a captions result, both captions and text_repr hold the caption list.
  EXPECT_EQ(r.get("captions"), (vexo::Value(vexo::List{"A bar chart"})));
  EXPECT_EQ(r.get("text_repr"), (vexo::Value(vexo::List{"A bar chart"})));
  EXPECT_EQ(capture.handler().messages(), std::vector<std::string>{"Selected route: chart"});

  Rig diagram("diagram");
  const TransformResult d = vexo::testing::run(diagram.transformer.transform(vexo::Bytes(png)));
  EXPECT_EQ(d.route, "diagram");
  // The Mermaid result yields the fixed caption "Picture of diagram", while text_repr is the
  // Mermaid text itself.
  EXPECT_EQ(d.get("captions"), (vexo::Value(vexo::List{"Picture of diagram"})));
  EXPECT_EQ(d.get("text_repr"), vexo::Value("graph TD; A-->B"));
  // With no query given, the converter still receives a "query" option, set to null.
  EXPECT_TRUE(diagram.mermaid->calls[0].options.at("query").is_null());
}

TEST_F(StandardImageModalityTransformerTest, EnlargesOnlyImagesBelowTheMinimumSize) {
  struct Case {
    int width, height;
    vexo::Value min_image_size;  // null: the default
    std::pair<int, int> seen;
    bool same_bytes;
  } cases[] = {
      {64, 64, {}, {128, 128}, false},
      {128, 128, {}, {128, 128}, true},
      {1000, 200, vexo::List{100, 100}, {1000, 200}, true},
      {100, 100, vexo::List{256, 64}, {256, 256}, false},
      {100, 50, vexo::List{64, 256}, {512, 256}, false},
      // A thin image keeps its aspect ratio; its long side stops at 8192.
      {1, 6000, {}, {2, 8192}, false},
      {10000, 1, {}, {8192, 1}, false},
  };
  // The expected sizes follow cover scaling by the larger side ratio: 100x50 with [64, 256] gives
  // max(0.64, 5.12) = 5.12, so 512x256, and 100x100 with [256, 64] gives 2.56, so 256x256. A thin
  // 1x6000 image would reach 128x768000, so its long side stops at 8192 instead.
  for (const Case& c : cases) {
    Rig rig;
    const std::string png = vexo_multimodal::testing::make_image(c.width, c.height, ".png");
    vexo::Kwargs options;
    if (!c.min_image_size.is_null()) options.set("min_image_size", c.min_image_size);
    vexo::testing::run(rig.transformer.transform(vexo::Bytes(png), {}, options));
    const vexo::Bytes& seen = rig.router->seen.at(0)->data;
    EXPECT_EQ(size_of(seen), c.seen) << c.width << "x" << c.height;
    // An image already at or above the minimum, such as 128x128, or 1000x200 against [100, 100],
    // reaches the router as the caller's exact bytes, not re-encoded.
    EXPECT_EQ(seen.data == png, c.same_bytes) << c.width << "x" << c.height;
    // min_image_size is consumed by the transformer and is never forwarded to the converter.
    EXPECT_FALSE(rig.captioner->calls[0].options.contains("min_image_size"));
  }
  Rig rig;
  // A min_image_size with one entry raises IndexError.
  EXPECT_THROW(vexo::testing::run(rig.transformer.transform(
                   vexo::Bytes(vexo_multimodal::testing::make_image(8, 8, ".png")), {},
                   {{"min_image_size", vexo::List{64}}})),
               vexo_core::IndexError);
  // Undecodable bytes raise ImageCodecError from the decoding step.
  EXPECT_THROW(vexo::testing::run(rig.transformer.transform(vexo::Bytes("not an image"))),
               utils::image_codec::ImageCodecError);
  EXPECT_TRUE(rig.router->seen.empty()) << "nothing is routed before the image is readable";
}

// Sides are ints: an entry outside their range is refused, never narrowed
// into another size ({4294967424, 128} would otherwise read as {128, 128}).
TEST_F(StandardImageModalityTransformerTest, MinimumSizeEntriesOutsideTheIntRangeAreRefused) {
  // Each pair has one entry outside -2147483648 to 2147483647. Every pair must raise a ValueError
  // with the range message before the router is asked.
  const std::int64_t sizes[][2] = {{4294967424LL, 128},
                                   {128, 2147483648LL},
                                   {-2147483649LL, 128},
                                   {128, std::numeric_limits<std::int64_t>::max()}};
  const std::string png = vexo_multimodal::testing::make_image(8, 8, ".png");
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    Rig rig;
    try {
      vexo::testing::run(rig.transformer.transform(
          vexo::Bytes(png), {}, {{"min_image_size", vexo::List{size[0], size[1]}}}));
      ADD_FAILURE() << "accepted";
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(
                    "min_image_size entries must be from -2147483648 to 2147483647, got ", 0),
                0u)
          << e.what();
    }
    EXPECT_TRUE(rig.router->seen.empty());
  }
  Rig rig;
  // The lowest int is accepted. On the 8x8 image its negative ratio loses to 16 / 8 = 2, so the
  // image becomes 16x16.
  vexo::testing::run(rig.transformer.transform(
      vexo::Bytes(png), {}, {{"min_image_size", vexo::List{-2147483648LL, 16}}}));
  EXPECT_EQ(size_of(rig.router->seen.at(0)->data), (std::pair<int, int>{16, 16}))
      << "the int range itself is accepted";
}

TEST_F(StandardImageModalityTransformerTest, ReadsAPathAndSkipsRoutingOnRequest) {
  Rig rig("chart");
  vexo::testing::TempDir dir;
  // 200x150 is above the 128x128 minimum on both sides, so the converter gets the file's bytes
  // unchanged.
  const std::string png = vexo_multimodal::testing::make_image(200, 150, ".png");
  const std::string path = dir.write("flow.png", png);
  vexo_testing::ScopedLogCapture capture(module_logger());
  // skip_routing takes the router's default route general_image, which Rig maps to the Mermaid
  // converter.
  const TransformResult r =
      vexo::testing::run(rig.transformer.transform(path, {}, {{"skip_routing", true}}));
  EXPECT_TRUE(rig.router->seen.empty()) << "the router is not asked";
  EXPECT_EQ(r.route, "general_image");
  ASSERT_EQ(rig.mermaid->calls.size(), 1u);
  EXPECT_EQ(rig.mermaid->calls[0].source, vexo::Value(vexo::Bytes(png)))
      << "the converter gets the file's bytes, not the path";
  EXPECT_FALSE(rig.mermaid->calls[0].options.contains("skip_routing"));
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Skipping routing, using default route: general_image"});
  // A path that does not exist raises OSError.
  EXPECT_THROW(vexo::testing::run(rig.transformer.transform(dir.path() + "/missing.png")),
               vexo_core::OSError);
}

TEST_F(StandardImageModalityTransformerTest, AnUnmappedRouteRunsNoConverter) {
  // The router's route set holds only diagram, its default is photo and it answers chart. Mapping
  // diagram alone therefore passes validation, although neither the answer nor the default is
  // mapped.
  auto router = std::make_shared<ScriptedRouter>(std::set<std::string>{"diagram"}, "photo", "chart");
  auto converter = std::make_shared<RecordingConverter>(caption_result({"x"}));
  StandardImageModalityTransformer t(router, {{"diagram", converter}});
  const vexo::Bytes png(vexo_multimodal::testing::make_image(128, 128, ".png"));
  // Routing yields chart and skip_routing yields photo. Each lookup fails with a KeyError quoting
  // that route, and the converter is never called.
  for (const vexo::Kwargs& options : {vexo::Kwargs{}, vexo::Kwargs{{"skip_routing", true}}}) {
    try {
      vexo::testing::run(t.transform(png, {}, options));
      ADD_FAILURE();
    } catch (const vexo_core::KeyError& e) {
      EXPECT_STREQ(e.what(), options.empty() ? "'chart'" : "'photo'");
    }
  }
  EXPECT_TRUE(converter->calls.empty());

  auto ocr = std::make_shared<RecordingConverter>(text_result("TEXT", "ocr"));
  // The ocr converter runs once, and then caption extraction refuses its "ocr" tag.
  StandardImageModalityTransformer reads(router, {{"diagram", ocr}, {"chart", ocr}});
  EXPECT_EQ(message_of([&] { vexo::testing::run(reads.transform(png)); }),
            "Unsupported result tag for caption extraction: 'ocr'");
  EXPECT_EQ(ocr->calls.size(), 1u) << "refused after the conversion";
}

// A null component of either image transformer is refused with ValueError,
// never dereferenced: at construction, and at a transform for the generic
// transformer's public converter replaced after construction.
TEST_F(StandardImageModalityTransformerTest, NullComponentsAreRefusedWithValueError) {
  auto router = std::make_shared<ScriptedRouter>(std::set<std::string>{"chart", "diagram"},
                                                 "general_image", "chart");
  auto converter = std::make_shared<RecordingConverter>(caption_result({"x"}));
  const vexo::Bytes png(vexo_multimodal::testing::make_image(128, 128, ".png"));
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"a null router", [&] { StandardImageModalityTransformer(nullptr, {{"chart", converter}}); },
       "StandardImageModalityTransformer needs a router."},
      {"a null converter in the route mapping",
       [&] {
         // Every route is mapped here, yet the null converter for diagram is still refused.
         StandardImageModalityTransformer(
             router, {{"chart", converter}, {"diagram", nullptr}, {"general_image", converter}});
       },
       "StandardImageModalityTransformer needs a converter for route 'diagram'."},
      {"a null converter on an extra route",
       [&] {
         // An extra route "x" that the router never returns is still checked for a null converter.
         StandardImageModalityTransformer(router,
                                          {{"chart", converter}, {"diagram", converter}, {"x", nullptr}});
       },
       "StandardImageModalityTransformer needs a converter for route 'x'."},
      {"a null generic converter", [&] { GenericImageModalityTransformer{nullptr}; },
       "GenericImageModalityTransformer needs a converter."},
      {"a generic converter replaced by null",
       [&] {
         // Replacing the public converter after construction is caught only when transform runs.
         GenericImageModalityTransformer t(converter);
         t.converter = nullptr;
         vexo::testing::run(t.transform(png));
       },
       "GenericImageModalityTransformer needs a converter."},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const vexo_core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
  // With an incomplete mapping, the missing-routes error wins over the null-converter error.
  EXPECT_EQ(message_of([&] { StandardImageModalityTransformer(router, {{"diagram", nullptr}}); }),
            "Missing routes: {'chart'}")
      << "the missing routes are reported first";
  EXPECT_TRUE(converter->calls.empty());
}

// This test has no fixture skip. Marking vexo_pipeline unavailable makes building the router raise
// ImportError, so getting the missing-converters ValueError shows that the converters are checked
// first.
TEST(StandardImageModalityTransformerConfigTest, FromConfigChecksConvertersBeforeBuildingTheRouter) {
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "g-test"},
                                {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", nullptr}});
  vexo_testing::ScopedLogCapture capture(module_logger());
  // Building the router would raise ImportError here.
  vexo_core::ScopedUnavailablePackagesForTesting no_router({"vexo_pipeline"});
  // A RouterConfig validated from an empty map has no route mapping. The transformer logs this
  // before falling back to the default mapping, which needs both captioning and mermaid.
  const RouterConfig router_config = RouterConfig::model_validate(vexo::Map{});
  ConverterConfigMap captioning_only;
  // Only the "captioning" key is given, reusing the first entry of the default converter config.
  captioning_only.set("captioning", sd::get_default_converter_config().begin()->second);
  EXPECT_EQ(message_of([&] { StandardImageModalityTransformer::from_config(captioning_only, router_config); }),
            "Missing converters: {'mermaid'}");
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Route mapping is not defined, will use default config"});
  EXPECT_EQ(message_of([&] { StandardImageModalityTransformer::from_config(ConverterConfigMap{}, router_config); }),
            "Missing converters: {'captioning', 'mermaid'}")
      << "an empty mapping is not replaced by the defaults";
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
