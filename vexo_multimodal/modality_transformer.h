// The modality transformer package: pipeline components that turn one media
// source into a TransformResult. Its public modules are the transformer base
// and the schema; include the one you need (this header includes neither):
//
//   #include "vexo_multimodal/modality_transformer/modality_transformer.h"   // BaseModalityTransformer
//   #include "vexo_multimodal/modality_transformer/schema/schema.h"          // TransformResult, ...
//   #include "vexo_multimodal/modality_transformer/image_modality_transformer.h"
#pragma once

#include <array>
#include <string_view>

namespace vexo_multimodal::modality_transformer {

// The public names of the package, in order.
inline constexpr std::array<std::string_view, 2> MODALITY_TRANSFORMER_EXPORTS{"modality_transformer",
                                                                              "schema"};

}  // namespace vexo_multimodal::modality_transformer
