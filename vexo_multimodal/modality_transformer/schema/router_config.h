// Configuration for building a router instance, and which converter serves
// each of its route labels.
//
//   auto config = vexo_multimodal::modality_transformer::RouterConfig::model_validate(
//       {{"preset", "domain_specific"}, {"route_mapping", vexo::Map{{"chart", "mermaid"}}}});
//   config.batch_size;   // DEFAULT_BATCH_SIZE
//
// Keys that are not fields are dropped.
// `model_params` and `es_url` can carry credentials, so a failed validation
// quotes none of the given values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/records/records.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::modality_transformer {

// Default batch size for indexing the router's utterances.
inline constexpr std::int64_t DEFAULT_BATCH_SIZE = 10;

struct RouterConfig : vexo::records::Record<RouterConfig> {
  // Modality of the inputs that the router sees.
  constants::Modality modality = constants::Modality::IMAGE;
  // Router preset, the kind of router to build.
  constants::ModalityTransformerRouterPreset preset =
      constants::ModalityTransformerRouterPreset::MULTIMODAL;
  // Identifier of the embedding model of the multimodal preset.
  std::string model_id = std::string(constants::DEFAULT_ROUTER_EMBEDDING_MODEL);
  // Further parameters of the embedding model.
  vexo::Map model_params;
  // URL of the Elasticsearch vector store.
  std::optional<std::string> es_url;
  // Name of the Elasticsearch index.
  std::optional<std::string> es_index_name;
  // Route label (as the router returns it) to converter name.
  vexo::records::Dict<std::string> route_mapping;
  // Batch size for indexing the router's utterances (no bound).
  std::int64_t batch_size = DEFAULT_BATCH_SIZE;

  static const vexo::records::Schema<RouterConfig>& schema();
};

}  // namespace vexo_multimodal::modality_transformer
