/*
 * Defines ConverterConfig's record schema: its seven fields by name, extra keys allowed as
 * Config::extra says, and validation errors that leave the given input out.
 */
#include "vexo_multimodal/modality_transformer/schema/converter_config.h"

namespace vexo_multimodal::modality_transformer {

const vexo::records::Schema<ConverterConfig>& ConverterConfig::schema() {
  // The function-local static is built once, on the first call, and C++ makes that initialization
  // thread-safe; every call returns a reference to the same schema.
  static const auto s = vexo::records::Schema<ConverterConfig>("ConverterConfig")
                            .field("source_modality", &ConverterConfig::source_modality)
                            .field("target_modality", &ConverterConfig::target_modality)
                            .field("task_type", &ConverterConfig::task_type)
                            .field("approach_type", &ConverterConfig::approach_type)
                            .field("preset", &ConverterConfig::preset)
                            .field("strategy", &ConverterConfig::strategy)
                            .field("lmrp_config", &ConverterConfig::lmrp_config)
                            .extra(Config::extra)
                            .hide_input_in_errors();
  return s;
}

}  // namespace vexo_multimodal::modality_transformer
