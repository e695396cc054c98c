// Shared helpers for building routers from RouterConfig instances.
//
//   #include "vexo_multimodal/builder/helper/build_router.h"   // not in builder.h
//   RouterConfig config;                       // preset "multimodal"
//   config.es_url = "https://user:pw@es.internal:9200";
//   config.es_index_name = "image-routes";
//   std::shared_ptr<vexo_pipeline::BaseRouter> router = build_router(config);
//
// Preset "multimodal" builds an AurelioSemanticRouter: one embedding invoker
// from `model_id` and `model_params` (a "config"/"retry_config" mapping
// becomes RetryConfig settings, "max_attempts" included), wrapped by an
// EMInvokerEncoder, the record's `batch_size`, and an Elasticsearch vector
// store over the same invoker when both `es_url` and `es_index_name` are
// set. Preset "domain_specific" builds an LMBasedRouter and reads nothing
// else of the record. Builders are synchronous and send nothing.
//
// Errors: without the router extra, the vexo_core::ImportError of
// check_optional_packages (naming "vexo_pipeline" and -DVEXO_WITH_ROUTER=ON)
// before anything else; a "config" of `model_params`, or a non-empty
// "retry_config" in it, that is not a mapping: vexo_core::TypeError
// "model_params['config'] must be a dict, got str" (resp.
// ['retry_config']) before any invoker is built; a preset without builder
// (only reachable by text, see _lookup_router_builder): vexo_core::ValueError
// "Unsupported router preset: …". Failures of the retry settings, the
// invoker builder, the data store and the router presets pass unchanged. The
// caller's record is never changed. Logs (a redacting logger named after this
// module, debug level) name the model and show `es_url` as redaction leaves
// it: scheme and host, never user info, path or query.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/vexo_pipeline/router/base_router.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/modality_transformer/schema/router_config.h"

namespace vexo_multimodal::builder {

using modality_transformer::RouterConfig;
using RouterBuilder = std::function<vexo_pipeline::RouterPtr(const RouterConfig&)>;

// The router of the record's preset, as its registered builder returns it.
vexo_pipeline::RouterPtr build_router(const RouterConfig& router_config);

// An AurelioSemanticRouter.
vexo_pipeline::RouterPtr build_multimodal_router(const RouterConfig& router_config);
// An LMBasedRouter.
vexo_pipeline::RouterPtr build_domain_specific_router(const RouterConfig& router_config);

// Preset member to builder: MULTIMODAL, then DOMAIN_SPECIFIC. A new table on
// every call.
std::vector<std::pair<constants::ModalityTransformerRouterPreset, RouterBuilder>>
_get_router_registry();

// The builder registered under the preset text `preset` (members compare as
// their values). Throws vexo_core::ValueError "Unsupported router preset:
// <preset>. Supported presets: [<ModalityTransformerRouterPreset.MULTIMODAL:
// 'multimodal'>, …]" for any other text.
RouterBuilder _lookup_router_builder(std::string_view preset);

}  // namespace vexo_multimodal::builder
