/*
 * Builds the semantic router from a preset plus keyword options, then routes each attachment to
 * the route of its most similar utterance. from_preset turns each keyword into
 * AurelioSemanticRouterOptions and builds a default encoder when none was given. The constructor
 * checks the options again. The first route() runs prepare(), which either fills the data store's
 * index with one chunk per utterance or embeds every utterance in batches into utterances_. Each
 * route() then embeds its attachment once and takes the best match, from an index search or from a
 * cosine scan over utterances_.
 */
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/build_em_invoker.h"

namespace vexo_pipeline {
namespace {

// Prefix of every TypeError and ValueError message raised while reading preset_kwargs; "()" is
// appended after it.
constexpr const char* kCallee = "AurelioSemanticRouter.from_preset";

// Becomes BaseRouter's valid_routes(). A null preset gives an empty set, so the base initializer
// can run before the constructor body's null check throws.
std::set<std::string> route_names(const RouterPreset* preset) {
  std::set<std::string> out;
  if (preset)
    for (const RoutePreset& r : preset->routes) out.emplace(r.name);
  return out;
}

// Cosine similarity in double precision. Vectors of different lengths score negative infinity, so
// in route() they never beat the starting best. A zero vector scores 0 rather than dividing by
// zero. Example: a={1,0}, b={1,1} gives dot 1, na 1, nb 2, so 1/sqrt(2) ≈ 0.707.
double cosine(const vexo_inference::Embedding& a, const vexo_inference::Embedding& b) {
  if (a.size() != b.size()) return -std::numeric_limits<double>::infinity();
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  return na == 0 || nb == 0 ? 0 : dot / std::sqrt(na * nb);
}

}  // namespace

// The preset is resolved first, so an unknown name fails before any keyword is read. Keywords are
// then applied in the order the Kwargs iterates them, and the first bad one throws.
std::shared_ptr<AurelioSemanticRouter> AurelioSemanticRouter::from_preset(
    std::string_view modality, std::string_view preset_name, const vexo::Kwargs& preset_kwargs) {
  const RouterPreset* preset = find_router_preset(modality, preset_name);
  if (!preset)
    throw vexo_core::ValueError("No semantic router preset '" + std::string(preset_name) +
                                "' for modality '" + std::string(modality) + "'.");
  AurelioSemanticRouterOptions options{.preset = preset};
  for (const auto& [key, value] : preset_kwargs) {
    if (key == "encoder") {
      // A null encoder counts as absent, which leaves the default encoder to be built below.
      if (value.is_null()) continue;
      options.encoder = EMInvokerEncoder::from_value(value);
      if (!options.encoder)
        throw vexo_core::TypeError(std::string(kCallee) +
                                   "() preset keyword 'encoder' must be an EMInvokerEncoder, not " +
                                   value.type_name());
    } else if (key == "batch_size") {
      if (!value.is_int())
        throw vexo_core::TypeError(std::string(kCallee) +
                                   "() preset keyword 'batch_size' must be int, not " +
                                   value.type_name());
      // Checked here, and not only in the constructor, because a negative int would wrap to a huge
      // size_t in the cast below.
      if (value.as_int() < 1)
        throw vexo_core::ValueError(std::string(kCallee) + "() batch_size must be at least 1.");
      options.batch_size = static_cast<std::size_t>(value.as_int());
    } else if (key == "data_store") {
      // A null data store leaves options.data_store empty, which selects the in-memory utterance
      // vectors.
      if (value.is_null()) continue;
      options.data_store = vexo_datastore::ElasticsearchVectorDataStore::from_value(value);
      if (!options.data_store)
        throw vexo_core::TypeError(
            std::string(kCallee) +
            "() preset keyword 'data_store' must be an ElasticsearchVectorDataStore, not " +
            value.type_name());
    } else {
      throw vexo_core::TypeError(std::string(kCallee) + "() got an unexpected preset keyword '" +
                                 key + "'");
    }
  }
  // build_em_invoker runs only when no encoder keyword was given, and its errors pass out of
  // from_preset unchanged.
  if (!options.encoder) {
    const vexo::Kwargs em_kwargs{{"model_id", std::string(DEFAULT_ENCODER_MODEL)}};
    options.encoder = std::make_shared<EMInvokerEncoder>(
        EMInvokerEncoderOptions{.em_invoker = vexo_inference::build_em_invoker(em_kwargs)});
  }
  return std::make_shared<AurelioSemanticRouter>(std::move(options));
}

// Base initialization runs before the body's checks, which is why route_names and the
// default-route expression both tolerate a null preset.
AurelioSemanticRouter::AurelioSemanticRouter(AurelioSemanticRouterOptions options)
    : BaseRouter(route_names(options.preset),
                 options.preset ? std::string(options.preset->default_route) : std::string()),
      preset_(options.preset),
      encoder_(std::move(options.encoder)),
      batch_size_(options.batch_size),
      data_store_(std::move(options.data_store)) {
  if (!preset_) throw vexo_core::ValueError("AurelioSemanticRouter needs a preset.");
  if (!encoder_) throw vexo_core::ValueError("AurelioSemanticRouter needs an encoder.");
  // With 0, batch.size() could never equal batch_size_ after a push in prepare(), so every
  // utterance would go into one final call.
  if (batch_size_ == 0) throw vexo_core::ValueError("AurelioSemanticRouter needs a batch size >= 1.");
}

// Fills either the data store's index or utterances_, never both. With a store, any nonzero
// document count counts as already filled, and the number of utterances is not compared with it.
asio::awaitable<void> AurelioSemanticRouter::prepare() {
  if (data_store_) {
    // An index that exists and holds documents was filled by an earlier
    // router (or process) with the same utterances.
    const bool exists = co_await data_store_->index_exists();
    const std::size_t documents = exists ? co_await data_store_->count() : 0;
    if (documents == 0) {
      std::vector<vexo_datastore::VectorChunk> chunks;
      for (const RoutePreset& r : preset_->routes)
        for (std::size_t i = 0; i < r.utterances.size(); ++i)
          chunks.push_back({.id = std::string(r.name) + "-" + std::to_string(i),
                            .content = std::string(r.utterances[i]),
                            .metadata = {{"route", std::string(r.name)}}});
      // batch_size_ also sets how the store batches the upload.
      co_await data_store_->add_chunks(std::move(chunks), batch_size_);
    }
    co_return;
  }
  // The vectors collect in a local and reach utterances_ only after the last flush, so a failed
  // encode leaves utterances_ untouched.
  std::vector<Utterance> utterances;
  std::vector<std::string> batch;
  std::vector<std::string> batch_routes;
  // Sends the pending texts in one encode call and pairs the returned vectors with their routes by
  // position. clear() restores the moved-from batch so it can be reused.
  const auto flush = [&]() -> asio::awaitable<void> {
    std::vector<vexo_inference::Embedding> vectors = co_await encoder_->encode(std::move(batch));
    for (std::size_t i = 0; i < vectors.size(); ++i)
      utterances.push_back({std::move(batch_routes[i]), std::move(vectors[i])});
    batch.clear();
    batch_routes.clear();
  };
  for (const RoutePreset& r : preset_->routes) {
    for (std::string_view u : r.utterances) {
      batch.emplace_back(u);
      batch_routes.emplace_back(r.name);
      // Example: 13 routes of 5 utterances with batch_size 10 make 65 texts, sent as six calls of
      // 10 and a final call of 5.
      if (batch.size() == batch_size_) co_await flush();
    }
  }
  if (!batch.empty()) co_await flush();
  utterances_ = std::move(utterances);
}

asio::awaitable<std::string> AurelioSemanticRouter::route(vexo_inference::AttachmentPtr attachment) {
  if (!attachment) throw vexo_core::ValueError("AurelioSemanticRouter cannot route a null attachment.");
  // prepared_ is set only once prepare() completes, so a failure there makes the next route() try
  // again.
  if (!prepared_) {
    co_await prepare();
    prepared_ = true;
  }
  const vexo_inference::Embedding vector = co_await encoder_->encode(std::move(attachment));
  double best = -std::numeric_limits<double>::infinity();
  std::string best_route;
  if (data_store_) {
    // Asks for one nearest hit. Its store score is tested against the same threshold as the cosine
    // scores.
    const std::vector<vexo_datastore::VectorHit> hits = co_await data_store_->query_by_vector(vector, 1);
    if (!hits.empty()) {
      const vexo::Value* r = hits.front().chunk.metadata.find("route");
      // A hit without a string "route" leaves best at negative infinity, which leads to the
      // default route.
      if (r && r->is_string()) {
        best = hits.front().score;
        best_route = r->as_string();
      }
    }
  } else {
    for (const Utterance& u : utterances_) {
      const double score = cosine(vector, u.vector);
      // The strict comparison keeps the first of equal scores, so preset order breaks ties.
      if (score > best) {
        best = score;
        best_route = u.route;
      }
    }
  }
  // A stored route this router does not know (a foreign index) is no match.
  if (best >= preset_->score_threshold && valid_routes().contains(best_route)) co_return best_route;
  // Also reached when the best score misses the threshold, e.g. a best of 0.12 against the
  // presets' 0.15.
  co_return default_route();
}

}  // namespace vexo_pipeline
