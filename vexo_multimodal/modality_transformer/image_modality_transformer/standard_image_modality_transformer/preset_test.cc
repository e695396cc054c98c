/*
 * Tests the two presets: which router each builds, its routes in order, and that each preset
 * shares exactly two converters among its routes. It also tests the order of failures: the package
 * check, then the converter builds, then the name check. The fixture fixes environment variables
 * for each test, so the converters use their default models and the semantic router has a key.
 * Building sends no requests, so no service is needed.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"

namespace vexo_multimodal::modality_transformer {
namespace {

namespace sd = standard_image_modality_transformer;

// Building sends nothing: no peer is needed, only settings that build.
class PresetTest : public ::testing::Test {
 protected:
  // Model ID variables set to null keep the default models. An API key is present so the semantic
  // router can be built.
  vexo::testing::ScopedEnv env_{{"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", nullptr},
                                {"VEXO_LM_ROUTER_MODEL_ID", nullptr},
                                {"TWELVELABS_API_KEY", "tl-test"}};
};

// The captioner and the Mermaid converter of a preset, each shared by its routes.
std::set<const void*> converters_of(const sd::PresetComponents& preset) {
  // Converters are compared by address, so routes that share one object count once.
  std::set<const void*> out;
  for (const auto& [route, converter] : preset.route_mapping) out.insert(converter.get());
  return out;
}

TEST_F(PresetTest, EachPresetSharesOneCaptionerAndOneMermaidConverterAmongItsRoutes) {
  // Called with no arguments, so this also checks that "domain_specific" is the default name.
  const sd::PresetComponents domain = sd::get_preset();
  ASSERT_TRUE(std::dynamic_pointer_cast<vexo_pipeline::LMBasedRouter>(domain.router))
      << "domain_specific is the default";
  std::vector<std::string> routes;
  for (const auto& [route, converter] : domain.route_mapping) routes.push_back(route);
  // The same order as DOMAIN_SPECIFIC_ROUTES.
  EXPECT_EQ(routes, (std::vector<std::string>{"general_image", "engineering_diagram",
                                              "healthcare_x_ray", "healthcare_mri_ct_scan",
                                              "diagram", "organizational_chart"}));
  EXPECT_TRUE(std::dynamic_pointer_cast<modality_converter::LMBasedImageToMermaid>(
      *domain.route_mapping.find("organizational_chart")));
  EXPECT_TRUE(std::dynamic_pointer_cast<modality_converter::LMBasedImageToCaption>(
      *domain.route_mapping.find("healthcare_x_ray")));
  // Six routes, but only two distinct converter objects.
  EXPECT_EQ(converters_of(domain).size(), 2u);

  const sd::PresetComponents multimodal = sd::get_preset("multimodal", {{"batch_size", 5}});
  auto semantic = std::dynamic_pointer_cast<vexo_pipeline::AurelioSemanticRouter>(multimodal.router);
  ASSERT_TRUE(semantic);
  // 5 is the value passed in the preset keywords, which shows they reached the router.
  EXPECT_EQ(semantic->batch_size(), 5u) << "the keywords are the router's preset keywords";
  EXPECT_EQ(multimodal.route_mapping.size(), 13u);
  // Both Mermaid routes point to the same object.
  EXPECT_EQ(*multimodal.route_mapping.find("diagram"), *multimodal.route_mapping.find("organization_chart"));
  EXPECT_EQ(converters_of(multimodal).size(), 2u);
  // No converter of the second call appears in the first call's set, so each call builds new ones.
  for (const void* c : converters_of(multimodal)) EXPECT_FALSE(converters_of(domain).count(c)) << "a new set per call";

  // The domain-specific router takes no keywords: they are dropped.
  EXPECT_NO_THROW(sd::get_preset("domain_specific", {{"batch_size", 5}}));
  // The preset's routes are all mapped: the transformer builds from it.
  EXPECT_NO_THROW(StandardImageModalityTransformer::from_preset("multimodal"));
  // Construction checks that every valid route of the router is mapped, so this passing means the
  // preset covers all its routes.
  EXPECT_NO_THROW(StandardImageModalityTransformer::from_preset("domain_specific"));
}

TEST_F(PresetTest, RefusesOtherNamesOnlyAfterBuildingTheConverters) {
  // Names are matched case-sensitively, and "default" is not a preset name.
  for (const char* name : {"Multimodal", "", "default"}) {
    try {
      sd::get_preset(name);
      ADD_FAILURE() << name;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Invalid preset_name.") << name;
    }
  }
  // A captioner that cannot be built fails first.
  vexo::testing::ScopedEnv bad_model({{"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", "no-provider"}});
  // "default" is an invalid name, but the captioner fails first, so the error is not the name
  // refusal.
  try {
    sd::get_preset("default");
    FAIL();
  } catch (const std::exception& e) {
    // Any other message shows the failure came from the converter build.
    EXPECT_STRNE(e.what(), "Invalid preset_name.");
  }
  vexo_core::ScopedUnavailablePackagesForTesting off({"vexo_pipeline"});
  // The unbuildable captioner setting is still active, yet ImportError wins, because the package
  // check runs before the converters are built.
  EXPECT_THROW(sd::get_preset("default"), vexo_core::ImportError) << "the package check comes first";
  // `from_preset` goes through `get_preset`, so it fails the same way.
  EXPECT_THROW(StandardImageModalityTransformer::from_preset("multimodal"), vexo_core::ImportError);
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
