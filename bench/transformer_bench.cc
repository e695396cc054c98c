// What the standard image transformer costs per image on top of its
// converter, and what semantic routing over the thirteen image routes costs
// in memory and through Elasticsearch.
//   Convert/<size>    the language-model captioner's convert() alone, with a
//                     request processor that renders the prompts and answers
//                     at once (no network).
//   Transform/<size>  transform() of a StandardImageModalityTransformer around
//                     that captioner and a router that answers at once: the
//                     attachment (MIME sniffing), the minimum-size check (and,
//                     for 64x64, the enlargement to 128x128), the hop to the
//                     worker pool, the route lookup and the result by tag.
//   Route/InMemory    AurelioSemanticRouter "multimodal" with an embedding
//                     invoker that answers at once: the image vector against
//                     every utterance vector of the 13 routes.
//   Route/Elasticsearch  the same router with the loopback Elasticsearch fake
//                     as its store: one knn search over HTTP per image.
// Images: a 64x64 and a 128x128 PNG, made once.
//
//   vexo_bench_transformer [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bench/instant_processor.h"
#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"
#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/base_router.h"
#include "testing/elasticsearch_fake.h"
#include "testing/route_basis.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace {

using vexo_multimodal::modality_converter::LMBasedImageToCaption;
using vexo_multimodal::modality_transformer::RouteMapping;
using vexo_multimodal::modality_transformer::StandardImageModalityTransformer;

constexpr const char* kAnswer = R"({"captions": ["A bar chart of sales", "Quarterly sales"]})";

class InstantRouter : public vexo_pipeline::BaseRouter {
 public:
  InstantRouter() : BaseRouter({"chart"}, "chart") {}
  asio::awaitable<std::string> route(vexo_inference::AttachmentPtr attachment) override {
    benchmark::DoNotOptimize(attachment);
    co_return "chart";
  }
};

std::shared_ptr<LMBasedImageToCaption> instant_captioner() {
  const auto preset = LMBasedImageToCaption::from_preset(
      "default", vexo::Kwargs{{"model_id", "openai-compatible/http://127.0.0.1:9/v1:unused"},
                              {"credentials", "sk-bench"}});
  return std::make_shared<LMBasedImageToCaption>(
      std::make_shared<vexo_bench::InstantProcessor>(preset->lm_request_processor->prompt_builder,
                                                     preset->lm_request_processor->lm_invoker, kAnswer),
      preset->formatter);
}

const std::string& image(int side) {
  static const std::string small = vexo_multimodal::testing::make_image(64, 64, ".png");
  static const std::string large = vexo_multimodal::testing::make_image(128, 128, ".png");
  return side == 64 ? small : large;
}

// Runs `operation` to its end on `io`.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> operation) {
  T out{};
  std::exception_ptr failure;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out = co_await std::move(operation); },
      [&](std::exception_ptr e) { failure = e; });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

void BM_Convert(benchmark::State& state) {
  auto captioner = instant_captioner();
  const vexo::Value source(vexo::Bytes(image(static_cast<int>(state.range(0)))));
  asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(run(io, captioner->convert(source, {{"query", nullptr}})));
}

void BM_Transform(benchmark::State& state) {
  StandardImageModalityTransformer transformer(std::make_shared<InstantRouter>(),
                                               RouteMapping{{"chart", instant_captioner()}});
  const vexo::Value source(vexo::Bytes(image(static_cast<int>(state.range(0)))));
  asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(run(io, transformer.transform(source)));
}

// Embeds every utterance as its route's basis vector and every image as the
// vector of "chart", at once.
class InstantEMInvoker : public vexo_inference::BaseEMInvoker {
 public:
  InstantEMInvoker()
      : BaseEMInvoker("InstantEMInvoker",
                      vexo_inference::ModelId::model_construct("twelvelabs", std::nullopt, "marengo3.0"),
                      vexo_core::RetryConfig{}, 10),
        basis_(vexo::testing::route_basis("image", "multimodal")),
        text_(basis_.text_function()) {}
  bool embeds_attachments() const override { return true; }

 protected:
  asio::awaitable<std::vector<vexo_inference::Embedding>> invoke_attempt(
      std::span<const vexo_inference::EMInput> inputs) override {
    std::vector<vexo_inference::Embedding> out;
    for (const auto& input : inputs) {
      const auto* text = std::get_if<std::string>(&input);
      out.push_back(text ? text_(*text) : basis_.of("chart"));
    }
    co_return out;
  }

 private:
  vexo::testing::RouteBasis basis_;
  std::function<std::vector<float>(const std::string&)> text_;
};

std::shared_ptr<vexo_pipeline::AurelioSemanticRouter> semantic_router(
    const std::optional<std::string>& es_url) {
  auto invoker = std::make_shared<InstantEMInvoker>();
  vexo::Kwargs kwargs{{"encoder", vexo_pipeline::EMInvokerEncoder::to_value(
                                      std::make_shared<vexo_pipeline::EMInvokerEncoder>(
                                          vexo_pipeline::EMInvokerEncoderOptions{.em_invoker = invoker}))}};
  if (es_url) {
    kwargs.set("data_store", vexo_datastore::ElasticsearchVectorDataStore::to_value(
                                 std::make_shared<vexo_datastore::ElasticsearchVectorDataStore>(
                                     vexo_datastore::ElasticsearchVectorDataStoreOptions{
                                         .index_name = "image-routes", .url = *es_url, .embedding = invoker})));
  }
  return vexo_pipeline::AurelioSemanticRouter::from_preset("image", "multimodal", kwargs);
}

void route_images(benchmark::State& state, vexo_pipeline::AurelioSemanticRouter& router) {
  const auto image_attachment = vexo_inference::Attachment::from_bytes(vexo::Bytes(image(128)));
  asio::io_context io;
  if (run(io, router.route(image_attachment)) != "chart") state.SkipWithError("routed elsewhere");
  for (auto _ : state) benchmark::DoNotOptimize(run(io, router.route(image_attachment)));
}

void BM_Route_InMemory(benchmark::State& state) {
  auto router = semantic_router(std::nullopt);
  route_images(state, *router);
}

void BM_Route_Elasticsearch(benchmark::State& state) {
  vexo::testing::FakeElasticsearch es;
  auto router = semantic_router(es.url());
  route_images(state, *router);
}

BENCHMARK(BM_Convert)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Transform)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Route_InMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Route_Elasticsearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
