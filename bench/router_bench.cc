// Cost of one semantic routing decision over the 13 routes of the image
// preset "multimodal", once the router is prepared (utterances embedded or
// indexed), with an embedding model that answers at once:
//   InMemory              the image embedded in process, cosine against every
//                         utterance vector held by the router.
//   ThroughElasticsearch  the image embedded in process, one knn _search
//                         against the loopback Elasticsearch fake (HTTP on
//                         127.0.0.1, JSON both ways, the fake's cosine scan).
//   InMemoryLoopbackEmbed the in-memory router whose image embedding goes to
//                         the loopback TwelveLabs-compatible embed fake
//                         (multipart request, JSON reply).
// Plus the one-off preparation: embedding the utterances in memory, and
// creating and filling a fresh index in the fake.
//
//   vexo_bench_router [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <memory>
#include <string>

#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"
#include "platform/vexo_inference/em_invoker/build_em_invoker.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "testing/elasticsearch_fake.h"
#include "testing/embedding_fakes.h"
#include "testing/instant_em_invoker.h"
#include "testing/route_basis.h"

namespace {

using vexo_pipeline::AurelioSemanticRouter;
using vexo_pipeline::EMInvokerEncoder;

const vexo::testing::RouteBasis& basis() {
  static const auto b = vexo::testing::route_basis("image", "multimodal");
  return b;
}

vexo_inference::AttachmentPtr image() {
  static const auto a = vexo_inference::Attachment::from_bytes(
      vexo::Bytes(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00"
                              "\x00\xff\xd9",
                              22)),
      "photo.jpg");
  return a;
}

std::shared_ptr<AurelioSemanticRouter> router_over(
    vexo_inference::EMInvokerPtr em, vexo_datastore::ElasticsearchVectorDataStorePtr store = {}) {
  vexo::Kwargs kwargs{{"encoder", EMInvokerEncoder::to_value(std::make_shared<EMInvokerEncoder>(
                                      vexo_pipeline::EMInvokerEncoderOptions{.em_invoker = em}))},
                      {"batch_size", 10}};
  if (store) kwargs.set("data_store", vexo_datastore::ElasticsearchVectorDataStore::to_value(store));
  return AurelioSemanticRouter::from_preset("image", "multimodal", kwargs);
}

std::shared_ptr<vexo::testing::InstantEMInvoker> instant() {
  return std::make_shared<vexo::testing::InstantEMInvoker>(basis().text_function(),
                                                           basis().of("chart"));
}

std::string route_once(asio::io_context& io, vexo_pipeline::BaseRouter& router) {
  std::string out;
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await router.route(image()); },
      [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

void check(benchmark::State& state, const std::string& route) {
  if (route != "chart") state.SkipWithError(("routed to " + route).c_str());
}

void BM_Route_InMemory(benchmark::State& state) {
  asio::io_context io;
  const auto router = router_over(instant());
  check(state, route_once(io, *router));  // prepares
  for (auto _ : state) benchmark::DoNotOptimize(route_once(io, *router));
}
BENCHMARK(BM_Route_InMemory);

void BM_Route_ThroughElasticsearch(benchmark::State& state) {
  asio::io_context io;
  vexo::testing::FakeElasticsearch es;
  const auto em = instant();
  const auto store = std::make_shared<vexo_datastore::ElasticsearchVectorDataStore>(
      vexo_datastore::ElasticsearchVectorDataStoreOptions{
          .index_name = "image-routes", .url = es.url(), .embedding = em});
  const auto router = router_over(em, store);
  check(state, route_once(io, *router));  // creates and fills the index
  for (auto _ : state) benchmark::DoNotOptimize(route_once(io, *router));
  state.counters["searches"] = es.stats().searches;
}
BENCHMARK(BM_Route_ThroughElasticsearch);

void BM_Route_InMemoryLoopbackEmbed(benchmark::State& state) {
  asio::io_context io;
  vexo::testing::FakeEmbedServer embed;
  embed.text_vectors(basis().text_function());
  embed.image_vector(basis().of("chart"));
  const auto router = router_over(vexo_inference::build_em_invoker(embed.twelvelabs_kwargs()));
  check(state, route_once(io, *router));
  for (auto _ : state) benchmark::DoNotOptimize(route_once(io, *router));
}
BENCHMARK(BM_Route_InMemoryLoopbackEmbed);

// First route of a new router: utterances embedded in process.
void BM_Prepare_InMemory(benchmark::State& state) {
  asio::io_context io;
  const auto em = instant();
  for (auto _ : state) {
    const auto router = router_over(em);
    benchmark::DoNotOptimize(route_once(io, *router));
  }
}
BENCHMARK(BM_Prepare_InMemory);

// First route of a new router on a fresh index: HEAD, PUT, _bulk, _search.
void BM_Prepare_ElasticsearchIndex(benchmark::State& state) {
  asio::io_context io;
  vexo::testing::FakeElasticsearch es;
  const auto em = instant();
  int n = 0;
  for (auto _ : state) {
    const auto store = std::make_shared<vexo_datastore::ElasticsearchVectorDataStore>(
        vexo_datastore::ElasticsearchVectorDataStoreOptions{
            .index_name = "routes-" + std::to_string(n++), .url = es.url(), .embedding = em});
    const auto router = router_over(em, store);
    benchmark::DoNotOptimize(route_once(io, *router));
  }
}
BENCHMARK(BM_Prepare_ElasticsearchIndex);

}  // namespace

BENCHMARK_MAIN();
