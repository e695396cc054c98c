// The standard image transformer package: StandardImageModalityTransformer,
// its only public name (its defaults and presets are in
// standard_image_modality_transformer/defaults.h and preset.h).
#pragma once

#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
