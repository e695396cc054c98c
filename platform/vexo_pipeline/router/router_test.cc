/*
 * Tests the two image routers built from presets. The semantic router embeds every preset
 * utterance once, on its first route call and in batches, then takes the route of the best cosine
 * over the threshold or falls back to the default route. Two semantic routers sharing an
 * Elasticsearch index fill it once and then only search it. from_preset checks its keywords. The
 * language-model router sends one request per image, listing the routes in its system prompt, and
 * maps the answer to a valid route or the default. The fakes record every request, so each test
 * checks the traffic by counting it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/build_em_invoker.h"
#include "platform/vexo_pipeline/router/aurelio_semantic_router/aurelio_semantic_router.h"
#include "platform/vexo_pipeline/router/router.h"
#include "testing/cloud_fakes.h"
#include "testing/elasticsearch_fake.h"
#include "testing/embedding_fakes.h"
#include "testing/instant_em_invoker.h"
#include "testing/model_fakes.h"
#include "testing/route_basis.h"
#include "testing/run_awaitable.h"

namespace vexo_pipeline {
namespace {

using vexo::testing::FakeElasticsearch;
using vexo::testing::FakeEmbedServer;
using vexo::testing::run;
using vexo_inference::Attachment;
using vexo_inference::AttachmentPtr;

// The explicit length 22 keeps the embedded NUL bytes, which the C-string constructor alone would
// stop at.
AttachmentPtr image() {
  return Attachment::from_bytes(
      vexo::Bytes(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00"
                              "\x00\xff\xd9",
                              22)),
      "photo.jpg");
}

// Sums the utterances over all routes, which is the number of text embeddings the semantic router
// must request.
std::size_t utterance_count(const RouterPreset& preset) {
  std::size_t n = 0;
  for (const auto& r : preset.routes) n += r.utterances.size();
  return n;
}

// A semantic router of `preset` over the embed fake, optionally with a store.
std::shared_ptr<AurelioSemanticRouter> semantic_router(
    const FakeEmbedServer& embed, vexo_datastore::ElasticsearchVectorDataStorePtr store = nullptr,
    std::string_view preset = "multimodal") {
  // The invoker is aimed at the fake embed server and wrapped as the router's encoder.
  auto em = vexo_inference::build_em_invoker(embed.twelvelabs_kwargs());
  vexo::Kwargs kwargs{
      {"encoder", EMInvokerEncoder::to_value(std::make_shared<EMInvokerEncoder>(
                      EMInvokerEncoderOptions{.em_invoker = em}))},
      {"batch_size", 10}};
  // Without a store the kwargs carry no data_store key at all.
  if (store) kwargs.set("data_store", vexo_datastore::ElasticsearchVectorDataStore::to_value(store));
  return AurelioSemanticRouter::from_preset("image", preset, kwargs);
}

TEST(SemanticRouter, RoutesByTheBestCosineOverTheThresholdElseTheDefault) {
  const auto basis = vexo::testing::route_basis("image", "multimodal");
  FakeEmbedServer embed;
  embed.text_vectors(basis.text_function());
  const auto router = semantic_router(embed);
  EXPECT_EQ(router->valid_routes().size(), 13u);
  EXPECT_EQ(router->default_route(), "general_image");
  // No embedding request is sent while the router is built. The count at the end shows that the
  // utterances are embedded on the first route call and never again.
  EXPECT_TRUE(embed.requests().empty());  // building sends nothing

  // wa * a + wb * b, plus whatever is left to unit length on the unrelated axis.
  const auto mix = [&](std::string_view a, float wa, std::string_view b, float wb) {
    std::vector<float> v = basis.of(a);
    const std::vector<float> w = basis.of(b);
    float norm = 0;
    // Overwrites v with the weighted sum and adds its squared length as it goes. If a and b are
    // orthogonal unit vectors, 0.6 and 0.8 give 0.36 + 0.64 = 1.
    for (std::size_t i = 0; i < v.size(); ++i) norm += (v[i] = wa * v[i] + wb * w[i]) * v[i];
    // The last coordinate is replaced, not mixed in. The clamp keeps weights whose squares sum
    // past 1 from taking the square root of a negative number.
    v.back() = std::sqrt(std::max(0.f, 1 - norm));
    return v;
  };
  struct Case {
    std::vector<float> image;
    std::string route;
  };
  // In the table/diagram mix, diagram's weight of 0.8 beats table's 0.6, so diagram wins. A pure
  // chart vector at weight 0.1 falls under the preset threshold, so the default route is taken.
  const std::vector<Case> cases = {
      {basis.of("chart"), "chart"},
      {basis.of("organization_chart"), "organization_chart"},
      {mix("table", 0.6f, "diagram", 0.8f), "diagram"},
      {basis.unrelated(), "general_image"},
      // A cosine of about 0.1 with "chart" stays under the threshold.
      {mix("chart", 0.1f, "chart", 0.0f), "general_image"},
  };
  for (const Case& c : cases) {
    // Sets the vector the fake returns for the next image embedding.
    embed.image_vector(c.image);
    EXPECT_EQ(run(router->route(image())), c.route);
  }
  // Utterances were embedded once; each route embedded its image once.
  const std::size_t utterances = utterance_count(router->preset());
  // One text request per utterance plus one image request per case: five route calls did not embed
  // the utterances five times.
  EXPECT_EQ(embed.requests().size(), utterances + cases.size());
  EXPECT_EQ(embed.image_requests(), cases.size());
}

TEST(SemanticRouter, EmbedsTheUtterancesInBatches) {
  // Records the size of each embedding call, so the batching can be compared exactly.
  auto em = std::make_shared<vexo::testing::InstantEMInvoker>();
  auto encoder = std::make_shared<EMInvokerEncoder>(EMInvokerEncoderOptions{.em_invoker = em});
  const auto router = AurelioSemanticRouter::from_preset(
      "image", "multimodal", {{"encoder", EMInvokerEncoder::to_value(encoder)}, {"batch_size", 20}});
  run(router->route(image()));
  const std::size_t n = utterance_count(router->preset());
  // Full batches of 20, then the remainder, then the single image. For 45 utterances that would be
  // 20, 20, 5, 1.
  std::vector<std::size_t> expected(n / 20, 20);
  if (n % 20) expected.push_back(n % 20);
  expected.push_back(1);  // the image
  EXPECT_EQ(em->calls(), expected);
}

// Each router gets its own store object, but both point at the same index name on one fake server.
TEST(SemanticRouter, RoutersSharingAnIndexFillItOnceAndSearchOncePerImage) {
  const auto basis = vexo::testing::route_basis("image", "multimodal");
  FakeEmbedServer embed;
  embed.text_vectors(basis.text_function());
  embed.image_vector(basis.of("scientific_figure"));
  FakeElasticsearch es;
  const auto em = vexo_inference::build_em_invoker(embed.twelvelabs_kwargs());
  const auto store = [&] {
    return std::make_shared<vexo_datastore::ElasticsearchVectorDataStore>(
        vexo_datastore::ElasticsearchVectorDataStoreOptions{
            .index_name = "image-routes", .url = es.url(), .embedding = em});
  };
  const auto first = semantic_router(embed, store());
  const auto second = semantic_router(embed, store());
  // Neither router touches Elasticsearch while it is built.
  EXPECT_TRUE(es.targets().empty());

  EXPECT_EQ(run(first->route(image())), "scientific_figure");
  EXPECT_EQ(run(second->route(image())), "scientific_figure");
  embed.image_vector(basis.unrelated());
  // The second router routes a new image vector through the already filled index and gets the
  // default route.
  EXPECT_EQ(run(second->route(image())), "general_image");

  const std::size_t utterances = utterance_count(first->preset());
  const FakeElasticsearch::Stats stats = es.stats();
  // One index creation and one bulk request holding every utterance show that the second router
  // found the index filled. Each of the three route calls made one search.
  EXPECT_EQ(stats.index_creates, 1);
  EXPECT_EQ(stats.bulk_requests, 1);
  EXPECT_EQ(stats.bulk_documents, static_cast<int>(utterances));
  EXPECT_EQ(stats.searches, 3);
  // The text embeddings equal one pass over the utterances, not two.
  EXPECT_EQ(embed.requests().size() - embed.image_requests(), utterances);
  EXPECT_EQ(embed.image_requests(), 3u);
}

// Every case must throw. A wrong type or an unknown keyword is a TypeError; a bad value or a
// preset name that does not match in case is a ValueError.
TEST(SemanticRouter, PresetKeywordsAreChecked) {
  FakeEmbedServer embed;
  struct Case {
    std::string preset;
    vexo::Kwargs kwargs;
    bool type_error;
  };
  const std::vector<Case> cases = {
      {"Multimodal", {}, false},
      {"multimodal", {{"batch_size", 0}}, false},
      {"multimodal", {{"batch_size", "10"}}, true},
      {"multimodal", {{"encoder", "twelvelabs/marengo3.0"}}, true},
      {"multimodal", {{"threshold", 0.5}}, true},
  };
  for (const Case& c : cases) {
    try {
      AurelioSemanticRouter::from_preset("image", c.preset, c.kwargs);
      // Reached only when from_preset returned without throwing.
      ADD_FAILURE() << c.preset << " " << vexo::repr(c.kwargs);
    } catch (const vexo_core::TypeError&) {
      EXPECT_TRUE(c.type_error) << vexo::repr(c.kwargs);
    } catch (const vexo_core::ValueError&) {
      EXPECT_FALSE(c.type_error) << vexo::repr(c.kwargs);
    }
  }
  // Without an encoder the router embeds with the default TwelveLabs model.
  vexo::testing::ScopedEnv env(
      {{"TWELVELABS_BASE_URL", embed.url().c_str()}, {"TWELVELABS_API_KEY", "k"}});
  // With only the environment set, the encoder and batch size fall back to their defaults.
  const auto router = AurelioSemanticRouter::from_preset("image", "multimodal");
  EXPECT_EQ(router->encoder()->em_invoker()->model_id().to_string(), "twelvelabs/marengo3.0");
  EXPECT_EQ(router->batch_size(), 10u);
}

TEST(LMBasedRouter, AsksTheModelOnceWithTheImageAndReadsItsAnswer) {
  vexo::testing::FakeModelServer model;
  // The model id carries the fake server's address, so the router's requests reach the fake.
  const std::string model_id = "openai-compatible/" + model.url() + "/v1:router-model";
  vexo::testing::ScopedEnv env({{"VEXO_LM_ROUTER_MODEL_ID", model_id.c_str()}});
  const auto router = LMBasedRouter::from_preset("image", "domain_specific");
  EXPECT_EQ(router->valid_routes(),
            (std::set<std::string>{"general_image", "engineering_diagram", "healthcare_x_ray",
                                   "healthcare_mri_ct_scan", "diagram", "organizational_chart"}));
  // Building the router sends nothing to the model.
  EXPECT_TRUE(model.requests().empty());

  struct Case {
    std::string answer;
    std::string route;
  };
  // The answers cover plain JSON, JSON with single quotes inside a fenced block, a route outside
  // this preset, no JSON at all, and a non-string route. Each of the last three gives the default
  // route.
  const std::vector<Case> cases = {
      {R"({"route": "diagram"})", "diagram"},
      {"Sure.\n```json\n{'route': 'healthcare_x_ray'}\n```", "healthcare_x_ray"},
      {R"({"route": "chart"})", "general_image"},  // not a route of this preset
      {"I cannot tell.", "general_image"},
      {R"({"route": 3})", "general_image"},
  };
  for (const Case& c : cases) {
    // Queues the text the fake model returns for the next request.
    model.reply({.text = c.answer});
    EXPECT_EQ(run(router->route(image())), c.route) << c.answer;
  }
  const auto seen = model.requests();
  // Exactly one model request per route call.
  ASSERT_EQ(seen.size(), cases.size());
  EXPECT_EQ(seen[0].model, "router-model");
  ASSERT_EQ(seen[0].media.size(), 1u);
  EXPECT_EQ(seen[0].media[0].mime_type, "image/jpeg");
  // The system prompt lists each route of the preset as a "- name: " line.
  for (const auto& route : router->preset().routes)
    EXPECT_NE(seen[0].system.find("- " + std::string(route.name) + ": "), std::string::npos)
        << route.name;
  EXPECT_NE(seen[0].system.find(R"({"route": "<route name>"})"), std::string::npos) << seen[0].system;

  // An unknown preset name is refused with ValueError.
  EXPECT_THROW(LMBasedRouter::from_preset("image", "multimodal_x"), vexo_core::ValueError);
}

TEST(LMBasedRouter, TheModelDefaultsToGemini) {
  // A null value removes the variable for this scope, so the router's default model is used.
  vexo::testing::ScopedEnv env({{"VEXO_LM_ROUTER_MODEL_ID", nullptr}});
  const auto router = LMBasedRouter::from_preset("image", "domain_specific");
  EXPECT_EQ(router->lm_request_processor()->lm_invoker->model_id().to_string(),
            "google/gemini-2.5-flash");
}

}  // namespace
}  // namespace vexo_pipeline
