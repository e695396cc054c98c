// The image transformers package. It exports the generic transformer; the
// image transformer base and the router-based standard transformer are
// reached by their own headers:
//
//   #include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"
//   #include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer.h"
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer.h"

namespace vexo_multimodal::modality_transformer {

// The public names of the package.
inline constexpr std::array<std::string_view, 1> IMAGE_MODALITY_TRANSFORMER_EXPORTS{
    "GenericImageModalityTransformer"};

}  // namespace vexo_multimodal::modality_transformer
