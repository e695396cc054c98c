/*
 * Checks the contents of the three default configurations and that each call returns independent
 * objects. The test changes the returned route mapping and a nested model parameter map, then
 * calls again to show that neither change leaks into the next result.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo_multimodal::modality_transformer {
namespace {

using namespace vexo_multimodal::constants;
namespace sd = standard_image_modality_transformer;

TEST(StandardImageModalityTransformerDefaultsTest, AreFreshOnEveryCall) {
  RouteNameMapping mapping = sd::get_default_route_mapping();
  ASSERT_EQ(mapping.size(), 13u);
  int captioning = 0, mermaid = 0;
  // Any name other than "captioning" counts as mermaid, so together with a size of 13, the counts
  // 11 and 2 leave no other name possible.
  for (const auto& [route, name] : mapping) (name == "captioning" ? captioning : mermaid)++;
  EXPECT_EQ(captioning, 11);
  EXPECT_EQ(mermaid, 2);
  EXPECT_EQ(*mapping.find("diagram"), "mermaid");
  EXPECT_EQ(*mapping.find("organization_chart"), "mermaid");
  // These are the domain_specific preset's route names, whose spelling differs from this router's
  // routes ("organizational_chart" against "organization_chart").
  for (const char* other_router_route : {"engineering_diagram", "healthcare_x_ray",
                                         "healthcare_mri_ct_scan", "organizational_chart"})
    EXPECT_FALSE(mapping.contains(other_router_route)) << other_router_route;
  // This change must not appear in the router config built next.
  mapping.set("chart", "mermaid");

  RouterConfig a = sd::get_default_router_config();
  EXPECT_EQ(*a.route_mapping.find("chart"), "captioning") << "an earlier change does not leak";
  EXPECT_EQ(a.preset, ModalityTransformerRouterPreset::MULTIMODAL);
  EXPECT_EQ(a.model_id, "twelvelabs/marengo3.0");
  // Ten comes from the RouterConfig default, since the defaults never set `batch_size`.
  EXPECT_EQ(a.batch_size, 10);
  EXPECT_FALSE(a.es_url || a.es_index_name);
  EXPECT_EQ(a.model_params,
            (vexo::Map{{"config", vexo::Map{{"retry_config",
                                             vexo::Map{{"max_attempts", 2}, {"timeout", 300}}}}}}));
  // Removing a nested entry must not reach a later call, so the nested maps are fresh on each
  // call.
  a.model_params.at("config").as_map().erase("retry_config");
  EXPECT_TRUE(sd::get_default_router_config().model_params.at("config").as_map().contains("retry_config"));

  const ConverterConfigMap converters = sd::get_default_converter_config();
  std::vector<std::string> names;
  for (const auto& [name, config] : converters) {
    names.push_back(name);
    // Each converter's task type equals its key.
    EXPECT_EQ(config.task_type, name);
    EXPECT_EQ(config.approach_type, ModalityConverterApproach::LM_BASED);
    EXPECT_EQ(config.preset, "default");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"captioning", "mermaid"}));
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
