/*
 * Builds the default configuration of the standard image transformer: a route-to-converter-name
 * mapping, one converter configuration per converter name, and a semantic router configuration
 * that carries that mapping. The converter names are the task values, so every name in the route
 * mapping is a key of the converter configuration. Each function constructs new objects on every
 * call, which keeps one caller's changes out of the next call.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/defaults.h"

#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::modality_transformer::standard_image_modality_transformer {

using namespace vexo_multimodal::constants;

RouteNameMapping get_default_route_mapping() {
  // The task values serve as converter names, matching the keys set in
  // `get_default_converter_config`.
  const std::string captioning(ModalityConverterTask::CAPTIONING.value());
  const std::string mermaid(ModalityConverterTask::MERMAID.value());
  // Insertion order is kept: eleven routes map to "captioning", and the last two map to "mermaid".
  return {{"chart", captioning},
          {"data_visualization", captioning},
          {"document", captioning},
          {"engineering_drawing", captioning},
          {"general_image", captioning},
          {"grid_diagram", captioning},
          {"mechanical_part", captioning},
          {"presentation", captioning},
          {"scientific_diagram", captioning},
          {"scientific_figure", captioning},
          {"table", captioning},
          {"diagram", mermaid},
          {"organization_chart", mermaid}};
}

ConverterConfigMap get_default_converter_config() {
  ConverterConfigMap config;
  // The two configurations differ only in `task_type`, and each is keyed by its task's value.
  for (const ModalityConverterTask& task :
       {ModalityConverterTask::CAPTIONING, ModalityConverterTask::MERMAID}) {
    config.set(task.value(),
               ConverterConfig::model_validate({{"source_modality", Modality::IMAGE},
                                                {"target_modality", Modality::TEXT},
                                                {"task_type", task},
                                                {"approach_type", ModalityConverterApproach::LM_BASED},
                                                {"preset", "default"}}));
  }
  return config;
}

RouterConfig get_default_router_config() {
  // Null `es_url` and `es_index_name` mean no vector store. `batch_size` is left to the
  // RouterConfig default.
  RouterConfig config = RouterConfig::model_validate(
      {{"modality", Modality::IMAGE},
       {"preset", ModalityTransformerRouterPreset::MULTIMODAL},
       {"model_id", DEFAULT_ROUTER_EMBEDDING_MODEL},
       {"model_params",
        vexo::Map{{"config", vexo::Map{{"retry_config",
                                        vexo::Map{{"max_attempts", 2}, {"timeout", 300}}}}}}},
       {"es_url", nullptr},
       {"es_index_name", nullptr}});
  // Assigned after validation, and marked so the field counts as explicitly set.
  config.route_mapping = get_default_route_mapping();
  config.mark_set("route_mapping");
  return config;
}

}  // namespace vexo_multimodal::modality_transformer::standard_image_modality_transformer
