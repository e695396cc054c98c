// The generic image transformer package: GenericImageModalityTransformer, its
// only public name (its defaults are in generic_image_modality_transformer/defaults.h).
#pragma once

#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"
