/*
 * Builds the default converter configuration used by GenericImageModalityTransformer when no
 * configuration is given: a single image-to-text captioning entry using the language-model
 * approach and the "default" preset.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"

#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::modality_transformer::generic_image_modality_transformer {

using namespace vexo_multimodal::constants;

ConverterConfigMap get_default_converter_config() {
  ConverterConfigMap config;
  // Keyed by the task's value, which the test reads back as "captioning"; each call builds a new
  // map, so callers may change it freely.
  config.set(ModalityConverterTask::CAPTIONING.value(),
             ConverterConfig::model_validate({{"source_modality", Modality::IMAGE},
                                              {"target_modality", Modality::TEXT},
                                              {"task_type", ModalityConverterTask::CAPTIONING},
                                              {"approach_type", ModalityConverterApproach::LM_BASED},
                                              {"preset", "default"}}));
  return config;
}

}  // namespace vexo_multimodal::modality_transformer::generic_image_modality_transformer
