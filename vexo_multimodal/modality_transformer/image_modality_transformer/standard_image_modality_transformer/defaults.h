// Default configurations for StandardImageModalityTransformer: the route
// mapping of the semantic router's thirteen image routes, the two converters
// it names ("captioning" and "mermaid", each from its "default" preset) and
// the semantic router over the default embedding model.
//
//   namespace sd = standard_image_modality_transformer;
//   auto mapping = sd::get_default_route_mapping();     // "chart" -> "captioning", ...
//   RouterConfig router = sd::get_default_router_config();
//
// Every call returns new objects: changing one never changes the next.
#pragma once

#include <string>

#include "support/records/records.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
#include "vexo_multimodal/modality_transformer/schema/router_config.h"

namespace vexo_multimodal::modality_transformer {

// Route name (as the router returns it) to converter name, in order.
using RouteNameMapping = vexo::records::Dict<std::string>;

namespace standard_image_modality_transformer {

// The thirteen routes of the "multimodal" router: eleven to "captioning",
// "diagram" and "organization_chart" to "mermaid".
RouteNameMapping get_default_route_mapping();

// "captioning" and "mermaid": image to text through a language model, each
// from its "default" preset.
ConverterConfigMap get_default_converter_config();

// The "multimodal" semantic router over DEFAULT_ROUTER_EMBEDDING_MODEL,
// retrying the embedding model with {"max_attempts": 2, "timeout": 300},
// without a vector store, with the default route mapping.
RouterConfig get_default_router_config();

}  // namespace standard_image_modality_transformer
}  // namespace vexo_multimodal::modality_transformer
