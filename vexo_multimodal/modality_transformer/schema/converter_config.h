// Configuration for building a single modality converter instance.
//
//   auto config = vexo_multimodal::modality_transformer::ConverterConfig::model_validate(
//       {{"task_type", "captioning"}, {"model_id", "openai/gpt-4o"}});
//   vexo::Kwargs kwargs = config.model_dump({.exclude_none = true});
//   // {'source_modality': 'image', 'target_modality': 'text',
//   //  'task_type': 'captioning', 'model_id': 'openai/gpt-4o'}
//
// Keys that are not fields are kept (readable with get(), dumped after the
// fields): they are construction keywords for the converter builder and the
// converter.
// Those keys and `lmrp_config` can carry credentials, so a failed validation
// quotes none of the given values.
#pragma once

#include <optional>
#include <string>

#include "support/records/records.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::modality_transformer {

struct ConverterConfig : vexo::records::Record<ConverterConfig> {
  // The record's configuration: extra keys are allowed.
  struct Config {
    static constexpr vexo::records::Extra extra = vexo::records::Extra::kAllow;
  };

  // Source modality of the conversion.
  constants::Modality source_modality = constants::Modality::IMAGE;
  // Target modality of the conversion.
  constants::Modality target_modality = constants::Modality::TEXT;
  // Converter task.
  constants::ModalityConverterTask task_type = constants::ModalityConverterTask::AUTO;
  // Converter approach.
  std::optional<constants::ModalityConverterApproach> approach_type;
  // Preset name of the converter; required by the PRESET build strategy.
  std::optional<std::string> preset;
  // Build strategy; null lets the converter builder choose.
  std::optional<constants::ModalityConverterBuildStrategy> strategy;
  // Configuration of a custom language-model request processor; required by
  // the LMRP build strategy.
  std::optional<vexo::Map> lmrp_config;

  static const vexo::records::Schema<ConverterConfig>& schema();
};

}  // namespace vexo_multimodal::modality_transformer
