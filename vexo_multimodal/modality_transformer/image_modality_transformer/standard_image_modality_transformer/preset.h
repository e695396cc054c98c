// Ready-made routers and route mappings for StandardImageModalityTransformer.
//
//   namespace sp = standard_image_modality_transformer;
//   sp::PresetComponents preset = sp::get_preset("domain_specific");   // language-model router
//   sp::get_preset("multimodal", {{"batch_size", 5}});   // semantic router; kwargs as its preset_kwargs
//
// Each preset builds one language-model captioner and one Mermaid converter
// (both from their "default" presets); routes share them. "domain_specific"
// has six routes, "multimodal" the thirteen of the default route mapping.
// Errors: the router library missing (vexo_core::ImportError, first), the
// converters' and routers' own errors, and an unknown name (plain
// vexo_core::ValueError "Invalid preset_name.", after both converters were
// built).
#pragma once

#include <memory>
#include <string>

#include "platform/vexo_pipeline/router/base_router.h"
#include "support/records/records.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

namespace vexo_multimodal::modality_transformer {

using RouterPtr = vexo_pipeline::RouterPtr;
// Route name to the converter that serves it; routes may share a converter.
using RouteMapping = vexo::records::Dict<ConverterPtr>;

namespace standard_image_modality_transformer {

struct PresetComponents {
  RouterPtr router;
  RouteMapping route_mapping;
};

// The router and route mapping of the preset `preset_name` ("domain_specific"
// or "multimodal"); `kwargs` are the semantic router's preset keywords and
// are ignored by "domain_specific".
PresetComponents get_preset(const std::string& preset_name = "domain_specific",
                            const vexo::Kwargs& kwargs = {});

}  // namespace standard_image_modality_transformer
}  // namespace vexo_multimodal::modality_transformer
