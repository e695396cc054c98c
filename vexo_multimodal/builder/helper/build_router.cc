#include "vexo_multimodal/builder/helper/build_router.h"

#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "platform/vexo_core/utils/imports.h"
#include "vexo_multimodal/utils/safe_logger.h"

#if VEXO_WITH_ROUTER
#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"
#include "platform/vexo_inference/em_invoker/build_em_invoker.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/encoders.h"
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"
#endif

namespace vexo_multimodal::builder {
namespace {

constexpr std::string_view kLoggerName = "vexo_multimodal.builder.helper.build_router";

const std::shared_ptr<utils::SafeLogger>& logger() {
  static const auto log = utils::get_safe_logger(kLoggerName);
  return log;
}

void require_router_extra() {
  vexo_core::check_optional_packages("vexo_pipeline", {.extras = "router"});
}

vexo::Value optional_text(const std::optional<std::string>& s) {
  return s ? vexo::Value(*s) : vexo::Value(nullptr);
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The invoker keywords: "model_id", then the model parameters (a copy),
// whose retry mapping has become RetryConfig settings.
vexo::Kwargs embedding_invoker_kwargs(const RouterConfig& router_config) {
  vexo::Map params = router_config.model_params;  // a deep copy
  const vexo::Value* config = params.find("config");
  if (config && !config->is_map())
    throw vexo_core::TypeError("model_params['config'] must be a dict, got " + config->type_name());
  if (config) {
    const vexo::Value* retry = config->as_map().find("retry_config");
    if (retry && vexo::truthy(*retry)) {
      if (!retry->is_map())
        throw vexo_core::TypeError("model_params['retry_config'] must be a dict, got " +
                                   retry->type_name());
      const vexo_core::RetryConfig settings = vexo_core::RetryConfig::from_kwargs(retry->as_map());
      params.at("config").as_map().set("retry_config", vexo_core::RetryConfig::to_value(settings));
    }
  }
  vexo::Kwargs kwargs{{"model_id", router_config.model_id}};
  for (const auto& [key, value] : params) kwargs.set(key, value);
  return kwargs;
}

}  // namespace

std::vector<std::pair<constants::ModalityTransformerRouterPreset, RouterBuilder>>
_get_router_registry() {
  using P = constants::ModalityTransformerRouterPreset;
  return {{P::MULTIMODAL, build_multimodal_router},
          {P::DOMAIN_SPECIFIC, build_domain_specific_router}};
}

RouterBuilder _lookup_router_builder(std::string_view preset) {
  for (auto& [key, builder] : _get_router_registry())
    if (key == preset) return builder;
  std::vector<constants::ModalityTransformerRouterPreset> supported;
  for (const auto& entry : _get_router_registry()) supported.push_back(entry.first);
  throw vexo_core::ValueError("Unsupported router preset: " + std::string(preset) +
                              ". Supported presets: " + vexo::strenum_list_repr(supported));
}

vexo_pipeline::RouterPtr build_router(const RouterConfig& router_config) {
  require_router_extra();
  return _lookup_router_builder(router_config.preset.value())(router_config);
}

#if VEXO_WITH_ROUTER

vexo_pipeline::RouterPtr build_multimodal_router(const RouterConfig& router_config) {
  logger()->debug(
      "Building router with multimodal preset and model_id='%s', es_url='%s', es_index='%s'",
      router_config.model_id, optional_text(router_config.es_url),
      optional_text(router_config.es_index_name));
  const vexo::Kwargs invoker_kwargs = embedding_invoker_kwargs(router_config);
  const vexo_inference::EMInvokerPtr em_invoker = vexo_inference::build_em_invoker(invoker_kwargs);
  auto encoder = std::make_shared<vexo_pipeline::EMInvokerEncoder>(
      vexo_pipeline::EMInvokerEncoderOptions{.em_invoker = em_invoker});
  vexo::Kwargs preset_kwargs{{"encoder", vexo_pipeline::EMInvokerEncoder::to_value(encoder)},
                             {"batch_size", router_config.batch_size}};
  if (non_empty(router_config.es_url) && non_empty(router_config.es_index_name)) {
    auto store = std::make_shared<vexo_datastore::ElasticsearchVectorDataStore>(
        vexo_datastore::ElasticsearchVectorDataStoreOptions{.index_name = *router_config.es_index_name,
                                                            .url = *router_config.es_url,
                                                            .embedding = em_invoker});
    preset_kwargs.set("data_store", vexo_datastore::ElasticsearchVectorDataStore::to_value(store));
  }
  auto router = vexo_pipeline::AurelioSemanticRouter::from_preset(
      router_config.modality.value(), router_config.preset.value(), preset_kwargs);
  logger()->debug("Router built successfully");
  return router;
}

vexo_pipeline::RouterPtr build_domain_specific_router(const RouterConfig& router_config) {
  logger()->debug("Building domain specific router");
  auto router = vexo_pipeline::LMBasedRouter::from_preset(router_config.modality.value(),
                                                          router_config.preset.value());
  logger()->debug("Router built successfully");
  return router;
}

#else  // Without the router extra each builder stops at the package check.

vexo_pipeline::RouterPtr build_multimodal_router(const RouterConfig&) {
  require_router_extra();
  return nullptr;
}

vexo_pipeline::RouterPtr build_domain_specific_router(const RouterConfig&) {
  require_router_extra();
  return nullptr;
}

#endif

}  // namespace vexo_multimodal::builder
