// The route tables of the router presets: for each modality and preset
// name, the routes with a one-line description (what the language-model
// router shows its model) and example utterances (what the semantic router
// embeds), the default route and the semantic score threshold.
//
//   const vexo_pipeline::RouterPreset* p = vexo_pipeline::find_router_preset("image", "multimodal");
//   p->routes.size();    // 13
//   p->default_route;    // "general_image"
//
// Presets for modality "image":
//   "multimodal"       13 routes: chart, data_visualization, document,
//                      engineering_drawing, general_image, grid_diagram,
//                      mechanical_part, presentation, scientific_diagram,
//                      scientific_figure, table, diagram, organization_chart
//   "domain_specific"  6 routes: general_image, engineering_diagram,
//                      healthcare_x_ray, healthcare_mri_ct_scan, diagram,
//                      organizational_chart
#pragma once

#include <span>
#include <string_view>

namespace vexo_pipeline {

struct RoutePreset {
  std::string_view name;
  std::string_view description;
  std::span<const std::string_view> utterances;
};

struct RouterPreset {
  std::string_view modality;
  std::string_view name;
  std::span<const RoutePreset> routes;
  std::string_view default_route;
  // Least cosine similarity between an input and an utterance for the
  // semantic router to take that utterance's route.
  double score_threshold;
};

// The preset, or nullptr when there is none of that modality and name.
const RouterPreset* find_router_preset(std::string_view modality, std::string_view name);

}  // namespace vexo_pipeline
