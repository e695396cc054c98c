// Transformers built by build_modality_transformer doing their work with
// every peer on loopback: the TwelveLabs-compatible embedding fake for the
// semantic router, the model fake (chat completions for the captioner and the
// language-model router, generateContent for the Mermaid converter), and the
// Elasticsearch fake as the router's store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cloud_fakes.h"
#include "testing/elasticsearch_fake.h"
#include "testing/embedding_fakes.h"
#include "testing/model_fakes.h"
#include "testing/route_basis.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/builder.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/standard_image_modality_transformer/standard_image_modality_transformer.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace vexo_multimodal::builder {
namespace {

using modality_transformer::StandardImageModalityTransformer;
using modality_transformer::TransformResult;

// The caption reply of the model fake. Its captions list becomes both the captions and the
// text_repr of the result.
constexpr const char* kCaptions = R"({"captions": ["A bar chart of sales"]})";
// A fenced Mermaid block; the tests only check that its graph line appears in text_repr.
constexpr const char* kMermaid = "```mermaid\ngraph TD; A-->B\n```";

// Width and height of encoded image bytes, used to see what size each peer actually received.
std::pair<int, int> size_of(const std::string& bytes) {
  return utils::image_codec::Image::open(bytes).size();
}

// The embedding fake answering each utterance of a route with that route's
// basis vector, the model fake, and the settings that point the default
// models at them.
class Peers : public ::testing::Test {
 protected:
  vexo::testing::FakeEmbedServer embed;
  vexo::testing::FakeModelServer model;
  // Gives each route its own vector. Answering an image embedding with basis.of(route) makes the
  // router pick that route.
  const vexo::testing::RouteBasis basis = vexo::testing::route_basis("image", "multimodal");
  // Model identifiers that point at the model fake. The part after the colon is the model name the
  // fake records, which the tests compare with fake-vlm and fake-router.
  const std::string caption_model = "openai-compatible/" + model.url() + "/v1:fake-vlm";
  const std::string router_model = "openai-compatible/" + model.url() + "/v1:fake-router";
  const std::string embed_url = embed.url();
  const std::string model_url = model.url();
  // Declared after the URL strings because members are initialised in declaration order. If it
  // came earlier, c_str() would be read from strings not yet constructed.
  vexo::testing::ScopedEnv env{{"TWELVELABS_BASE_URL", embed_url.c_str()},
                               {"TWELVELABS_API_KEY", "tl-test"},
                               {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", caption_model.c_str()},
                               {"OPENAI_API_KEY", "sk-test"},
                               {"OPENAI_BASE_URL", nullptr},
                               {"GOOGLE_API_KEY", "g-test"},
                               {"GOOGLE_GEMINI_BASE_URL", model_url.c_str()},
                               {"VEXO_LM_ROUTER_MODEL_ID", router_model.c_str()}};
  // A 64×64 PNG. The standard transformer's peers receive it at 128×128; the generic transformer's
  // peer receives it unchanged.
  const vexo::Bytes small{vexo_multimodal::testing::make_image(64, 64, ".png")};

  // Text embedding requests for route utterances are answered with basis vectors before any test
  // builds a transformer.
  void SetUp() override { embed.text_vectors(basis.text_function()); }
};

TEST_F(Peers, TheDefaultTransformerRoutesByEmbeddingAndConvertsByRoute) {
  // All defaults: image → text, standard type, no configurations.
  const TransformerPtr transformer = build_modality_transformer();
  // Construction must not contact the embedding fake; the route utterances are only embedded when
  // a transform runs.
  EXPECT_TRUE(embed.requests().empty()) << "building sends nothing";

  // The image embeds as the chart vector, so routing picks chart and the captioning converter
  // answers with kCaptions.
  embed.image_vector(basis.of("chart"));
  model.reply({.text = kCaptions});
  const TransformResult chart = vexo::testing::run(transformer->transform(small, "What is shown?"));
  EXPECT_EQ(chart.route, "chart");
  EXPECT_EQ(chart.tag, "captions");
  EXPECT_EQ(chart.get("captions"), vexo::Value(vexo::List{"A bar chart of sales"}));
  EXPECT_EQ(chart.get("text_repr"), vexo::Value(vexo::List{"A bar chart of sales"}));
  ASSERT_EQ(embed.image_requests(), 1u);
  std::string embedded;
  for (const auto& request : embed.requests())
    if (!request.image.empty()) embedded = request.image;
  // The router received 128×128 bytes from a 64×64 input, so the image was enlarged before
  // embedding.
  EXPECT_EQ(size_of(embedded), std::make_pair(128, 128)) << "the router sees the enlarged image";
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_EQ(model.requests()[0].model, "fake-vlm");
  // The captioner received the same enlarged bytes the router embedded.
  EXPECT_EQ(model.requests()[0].media.at(0).data, embedded) << "and so does the captioner";

  embed.image_vector(basis.of("diagram"));
  model.reply({.text = kMermaid});
  const TransformResult diagram = vexo::testing::run(transformer->transform(small));
  EXPECT_EQ(diagram.route, "diagram");
  // On the diagram route the captions are the fixed "Picture of diagram", while the Mermaid text
  // goes into text_repr.
  EXPECT_EQ(diagram.get("captions"), vexo::Value(vexo::List{"Picture of diagram"}));
  EXPECT_NE(diagram.get("text_repr").as_string().find("graph TD; A-->B"), std::string::npos);
  EXPECT_EQ(model.requests().back().provider, "gemini") << "the Mermaid converter's default model";

  model.reply({.text = kCaptions});
  const TransformResult skipped =
      vexo::testing::run(transformer->transform(small, {}, {{"skip_routing", true}}));
  // skip_routing takes the general_image route without consulting the router.
  EXPECT_EQ(skipped.route, "general_image");
  // The count of 2 comes from the chart and diagram calls; the skipped call adds no image request.
  EXPECT_EQ(embed.image_requests(), 2u) << "skip_routing never embeds the image";
}

// Two transformers built from one Elasticsearch configuration share an index. It is created and
// filled with utterances once, then searched once for each of the three transforms.
TEST_F(Peers, RoutersSharingAnElasticsearchIndexFillItOnceAndSearchPerImage) {
  vexo::testing::FakeElasticsearch es;
  const RouterConfig config = RouterConfig::model_validate(
      {{"es_url", es.url()}, {"es_index_name", "image routes"}});
  const TransformerPtr first = build_modality_transformer("image", "text", "standard", config);
  const TransformerPtr second = build_modality_transformer("image", "text", "standard", config);
  embed.image_vector(basis.of("table"));
  model.reply({.text = kCaptions});
  EXPECT_EQ(vexo::testing::run(first->transform(small)).route, "table");
  EXPECT_EQ(vexo::testing::run(second->transform(small)).route, "table");
  EXPECT_EQ(vexo::testing::run(first->transform(small)).route, "table");

  const auto stats = es.stats();
  // A single index creation across two transformers and three transforms.
  EXPECT_EQ(stats.index_creates, 1);
  EXPECT_EQ(static_cast<std::size_t>(stats.bulk_documents), basis.route_of_utterance.size())
      << "the utterances are stored once";
  EXPECT_EQ(es.document_count("image routes"), basis.route_of_utterance.size());
  // Three transforms produce three searches; building a transformer searches nothing.
  EXPECT_EQ(stats.searches, 3) << "one search per routed image";
}

TEST_F(Peers, TheDomainSpecificPresetAsksTheLanguageModelForTheRoute) {
  // Built from the preset directly, not through the builder. The domain_specific router asks the
  // language model for the route instead of embedding the image.
  const auto transformer = StandardImageModalityTransformer::from_preset("domain_specific");
  // The first reply is the router's route choice; the second is the Mermaid converter's output.
  model.replies({{.text = R"({"route": "diagram"})"}, {.text = kMermaid}});
  const TransformResult r = vexo::testing::run(transformer->transform(small));
  EXPECT_EQ(r.route, "diagram");
  EXPECT_EQ(r.get("captions"), vexo::Value(vexo::List{"Picture of diagram"}));
  const auto seen = model.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].model, "fake-router");
  ASSERT_EQ(seen[0].media.size(), 1u) << "the router attaches the image";
  // The router also attaches the image enlarged to 128×128.
  EXPECT_EQ(size_of(seen[0].media[0].data), std::make_pair(128, 128));
  EXPECT_EQ(seen[1].provider, "gemini");
  // This router makes no embedding calls at all.
  EXPECT_TRUE(embed.requests().empty());
}

TEST_F(Peers, TheGenericTypeConvertsWithItsOneConverter) {
  const TransformerPtr transformer = build_modality_transformer("image", "text", "generic");
  model.reply({.text = kCaptions});
  const TransformResult r = vexo::testing::run(transformer->transform(small));
  // The generic transformer does no routing, so the route stays empty.
  EXPECT_EQ(r.route, "");
  EXPECT_EQ(r.get("captions"), vexo::Value(vexo::List{"A bar chart of sales"}));
  ASSERT_EQ(model.requests().size(), 1u);
  // The bytes are passed through unchanged, unlike the 128×128 copy the standard path sends.
  EXPECT_EQ(model.requests()[0].media.at(0).data, small.data) << "the caller's bytes, not resized";
  EXPECT_TRUE(embed.requests().empty());
}

}  // namespace
}  // namespace vexo_multimodal::builder
