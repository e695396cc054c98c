// Schema package for modality transformer operations. Re-exports the data
// models used by modality transformers:
//   TransformResult  Result of a modality transformation operation.
//   ConverterConfig  Configuration for a modality converter within a transformer.
//   RouterConfig     Configuration for the routing layer of a transformer.
//
//   #include "vexo_multimodal/modality_transformer/schema/schema.h"
//   vexo_multimodal::modality_transformer::RouterConfig config;
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_transformer/schema/converter_config.h"
#include "vexo_multimodal/modality_transformer/schema/router_config.h"
#include "vexo_multimodal/modality_transformer/schema/transform_result.h"

namespace vexo_multimodal::modality_transformer {

// The public names of the schema package, in order. (The package's records
// live in namespace modality_transformer itself; a nested "schema" namespace
// would hide vexo_multimodal::schema from the transformers' code.)
inline constexpr std::array<std::string_view, 3> SCHEMA_EXPORTS{"ConverterConfig", "RouterConfig",
                                                                "TransformResult"};

}  // namespace vexo_multimodal::modality_transformer
