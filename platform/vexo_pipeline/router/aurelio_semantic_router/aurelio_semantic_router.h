// The semantic router: each route is a set of example texts (utterances);
// an input goes to the route of the utterance whose embedding is most
// similar to its own, when that cosine similarity reaches the preset's
// threshold, else to the default route.
//
//   auto router = vexo_pipeline::AurelioSemanticRouter::from_preset(
//       "image", "multimodal", {{"encoder", EMInvokerEncoder::to_value(encoder)},
//                               {"batch_size", 10}});
//   std::string route = co_await router->route(image);   // "chart", ...
//
// Building sends nothing. The utterances are embedded once, at the first
// route(), in invoker calls of at most batch_size texts; every route() then
// embeds its input once. With a data store the utterances live in its index
// instead: at the first route() the router fills the index only when it is
// missing or empty (so routers sharing an index fill it once; utterance
// document ids are fixed, so two routers filling at the same moment
// overwrite rather than duplicate), and every route() is one k-nearest
// search there.
//
// Errors of the encoder, the invoker and the data store pass unchanged. One
// router is not meant to serve concurrent calls.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/encoders.h"
#include "platform/vexo_pipeline/router/base_router.h"
#include "platform/vexo_pipeline/router/presets.h"
#include "support/value/value.h"

namespace vexo_pipeline {

struct AurelioSemanticRouterOptions {
  const RouterPreset* preset = nullptr;
  EMInvokerEncoderPtr encoder{};
  std::size_t batch_size = 10;
  vexo_datastore::ElasticsearchVectorDataStorePtr data_store{};
};

class AurelioSemanticRouter : public BaseRouter {
 public:
  // The embedding model of the encoder built when none is given.
  static constexpr std::string_view DEFAULT_ENCODER_MODEL = "twelvelabs/marengo3.0";

  // The router of a preset (presets.h). `preset_kwargs`: "encoder" (an
  // EMInvokerEncoder handle; absent or null: one over
  // build_em_invoker(DEFAULT_ENCODER_MODEL)), "batch_size" (int >= 1, default
  // 10), "data_store" (an ElasticsearchVectorDataStore handle, or null).
  // Throws vexo_core::ValueError for an unknown preset or a batch size
  // below 1, vexo_core::TypeError for another keyword or a wrongly typed one.
  static std::shared_ptr<AurelioSemanticRouter> from_preset(std::string_view modality,
                                                            std::string_view preset_name,
                                                            const vexo::Kwargs& preset_kwargs = {});

  // Throws vexo_core::ValueError for a null preset or encoder, or a batch
  // size of 0.
  explicit AurelioSemanticRouter(AurelioSemanticRouterOptions options);

  asio::awaitable<std::string> route(vexo_inference::AttachmentPtr attachment) override;

  const RouterPreset& preset() const { return *preset_; }
  const EMInvokerEncoderPtr& encoder() const { return encoder_; }
  std::size_t batch_size() const { return batch_size_; }
  const vexo_datastore::ElasticsearchVectorDataStorePtr& data_store() const { return data_store_; }
  double score_threshold() const { return preset_->score_threshold; }

 private:
  struct Utterance {
    std::string route;
    vexo_inference::Embedding vector;
  };
  asio::awaitable<void> prepare();

  const RouterPreset* preset_;
  EMInvokerEncoderPtr encoder_;
  std::size_t batch_size_;
  vexo_datastore::ElasticsearchVectorDataStorePtr data_store_;
  bool prepared_ = false;
  std::vector<Utterance> utterances_;  // without a data store
};

}  // namespace vexo_pipeline
