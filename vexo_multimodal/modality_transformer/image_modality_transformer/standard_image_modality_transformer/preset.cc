/*
 * Builds the router and the route-to-converter mapping for the two named presets. The router
 * package is checked first, then one captioner and one Mermaid converter are built and shared by
 * all routes. Only after that is the name matched. The router headers and both branches are
 * compiled only when VEXO_WITH_ROUTER is set; without it, every name ends in the "Invalid
 * preset_name." error.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/preset.h"

#include <string_view>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#if VEXO_WITH_ROUTER
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"
#endif
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"

namespace vexo_multimodal::modality_transformer::standard_image_modality_transformer {

namespace {

using constants::ModalityConverterTask;
using constants::ModalityTransformerRouterPreset;

// The six routes of the "domain_specific" router, in the order they are added to the mapping.
constexpr std::string_view DOMAIN_SPECIFIC_ROUTES[] = {
    "general_image",          "engineering_diagram", "healthcare_x_ray",
    "healthcare_mri_ct_scan", "diagram",             "organizational_chart"};
// The only domain-specific routes that go to the Mermaid converter; every other route gets the
// captioner.
constexpr std::string_view DOMAIN_SPECIFIC_MERMAID_ROUTES[] = {"diagram", "organizational_chart"};

// A linear scan over the two names; an exact, case-sensitive match is needed.
bool is_mermaid_route(std::string_view route) {
  for (std::string_view r : DOMAIN_SPECIFIC_MERMAID_ROUTES)
    if (r == route) return true;
  return false;
}

}  // namespace

PresetComponents get_preset(const std::string& preset_name, const vexo::Kwargs& kwargs) {
  // Run first, so a missing router package raises ImportError before any converter is built.
  vexo_core::check_optional_packages("vexo_pipeline", {.extras = "router"});
  // Both converters are built before the name is checked, so an unknown name still pays for both
  // builds.
  const ConverterPtr captioner = modality_converter::LMBasedImageToCaption::from_preset();
  const ConverterPtr mermaid = modality_converter::LMBasedImageToMermaid::from_preset();

  PresetComponents out;
#if VEXO_WITH_ROUTER
  if (preset_name == ModalityTransformerRouterPreset::DOMAIN_SPECIFIC) {
    // `kwargs` are not passed on, so this preset ignores them.
    out.router = vexo_pipeline::LMBasedRouter::from_preset("image", preset_name);
    for (std::string_view route : DOMAIN_SPECIFIC_ROUTES)
      out.route_mapping.set(route, is_mermaid_route(route) ? mermaid : captioner);
    return out;
  }
  if (preset_name == ModalityTransformerRouterPreset::MULTIMODAL) {
    // The keywords go to the semantic router as its preset keywords, for example {"batch_size":
    // 5}.
    out.router = vexo_pipeline::AurelioSemanticRouter::from_preset("image", preset_name, kwargs);
    for (const auto& [route, converter_name] : get_default_route_mapping())
      out.route_mapping.set(route,
                            converter_name == ModalityConverterTask::MERMAID ? mermaid : captioner);
    return out;
  }
#endif
  // Reached by every name other than the two presets, such as "Multimodal" or "".
  throw vexo_core::ValueError("Invalid preset_name.");
}

}  // namespace vexo_multimodal::modality_transformer::standard_image_modality_transformer
