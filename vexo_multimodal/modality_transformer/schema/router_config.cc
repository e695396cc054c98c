/*
 * Builds the validation schema for RouterConfig once, on first use, and returns that same object
 * on every later call. It lists the eight fields in declaration order. Because of
 * hide_input_in_errors, failures name a field and an issue kind but never the value that was
 * given.
 */
#include "vexo_multimodal/modality_transformer/schema/router_config.h"

namespace vexo_multimodal::modality_transformer {

const vexo::records::Schema<RouterConfig>& RouterConfig::schema() {
  // This is a function-local static, so it is initialised once even when several threads call this
  // at the same time.
  static const auto s = vexo::records::Schema<RouterConfig>("RouterConfig")
                            .field("modality", &RouterConfig::modality)
                            .field("preset", &RouterConfig::preset)
                            .field("model_id", &RouterConfig::model_id)
                            .field("model_params", &RouterConfig::model_params)
                            .field("es_url", &RouterConfig::es_url)
                            .field("es_index_name", &RouterConfig::es_index_name)
                            .field("route_mapping", &RouterConfig::route_mapping)
                            .field("batch_size", &RouterConfig::batch_size)
                            .hide_input_in_errors();
  return s;
}

}  // namespace vexo_multimodal::modality_transformer
