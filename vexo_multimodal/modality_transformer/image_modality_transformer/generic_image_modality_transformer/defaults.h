// Default configuration of GenericImageModalityTransformer: one language-model
// captioner built from its "default" preset.
//
//   auto config = generic_image_modality_transformer::get_default_converter_config();
//   config.find("captioning")->preset;   // "default"
#pragma once

#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

namespace vexo_multimodal::modality_transformer::generic_image_modality_transformer {

// A new mapping with one entry, "captioning": image to text, task captioning,
// approach lm_based, preset "default".
ConverterConfigMap get_default_converter_config();

}  // namespace vexo_multimodal::modality_transformer::generic_image_modality_transformer
