#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_inference/em_invoker/build_em_invoker.h"
#include "testing/elasticsearch_fake.h"
#include "testing/embedding_fakes.h"
#include "testing/run_awaitable.h"

namespace vexo_datastore {
namespace {

using vexo::testing::FakeElasticsearch;
using vexo::testing::FakeEmbedServer;
using vexo::testing::run;

struct Fixture {
  FakeEmbedServer embed;
  FakeElasticsearch es{{.user = "elastic", .password = "p@ss:w/rd"}};
  vexo_inference::EMInvokerPtr em = vexo_inference::build_em_invoker(embed.twelvelabs_kwargs());

  Fixture() {
    embed.text_vectors([](const std::string& t) {
      return t.starts_with("chart") ? std::vector<float>{1, 0} : std::vector<float>{0, 1};
    });
  }
  ElasticsearchVectorDataStore store(std::string index) {
    return ElasticsearchVectorDataStore(
        {.index_name = std::move(index), .url = es.url_with_credentials() + "/", .embedding = em});
  }
};

TEST(ElasticsearchVectorDataStore, FillsAnIndexAndSearchesItByCosine) {
  Fixture f;
  ElasticsearchVectorDataStore store = f.store("routes");
  EXPECT_EQ(store.base_url(), f.es.url());  // no user info, no trailing "/"
  EXPECT_FALSE(run(store.index_exists()));
  EXPECT_EQ(run(store.count()), 0u);

  std::vector<VectorChunk> chunks{{.id = "c0", .content = "chart one", .metadata = {{"route", "chart"}}},
                                  {.id = "c1", .content = "chart two", .metadata = {{"route", "chart"}}},
                                  {.id = "t0", .content = "table", .metadata = {{"route", "table"}}}};
  run(store.add_chunks(std::move(chunks), 2));
  EXPECT_EQ(f.embed.requests().size(), 3u);
  EXPECT_TRUE(run(store.index_exists()));
  EXPECT_EQ(run(store.count()), 3u);
  const std::string mappings = f.es.mappings("routes");
  EXPECT_NE(mappings.find(R"("embedding":{"dims":2,"index":true,"similarity":"cosine","type":"dense_vector"})"),
            std::string::npos)
      << mappings;

  const std::vector<VectorHit> hits = run(store.query_by_vector({0.6f, 0.8f}, 2));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].chunk.id, "t0");
  EXPECT_EQ(hits[0].chunk.content, "table");
  EXPECT_EQ(hits[0].chunk.metadata.find("route")->as_string(), "table");
  EXPECT_NEAR(hits[0].score, 0.8, 1e-6);
  EXPECT_NEAR(hits[1].score, 0.6, 1e-6);

  // A second fill goes to the existing index.
  std::vector<VectorChunk> more{{.id = "t1", .content = "table two"}};
  run(store.add_chunks(std::move(more), 10));
  EXPECT_EQ(f.es.document_count("routes"), 4u);
  EXPECT_EQ(f.es.stats().index_creates, 1);
  EXPECT_EQ(f.es.stats().bulk_requests, 2);

  // Every request carried the URL's user info as Basic credentials.
  for (const std::string& a : f.es.authorizations())
    EXPECT_EQ(a, "Basic ZWxhc3RpYzpwQHNzOncvcmQ=");
}

TEST(ElasticsearchVectorDataStore, TheIndexNameIsOnePathSegment) {
  Fixture f;
  ElasticsearchVectorDataStore store = f.store("../_all x?y");
  run(store.add_chunks({{.id = "a", .content = "chart"}}, 1));
  EXPECT_EQ(run(store.query_by_vector({1, 0}, 1)).size(), 1u);
  EXPECT_EQ(f.es.document_count("../_all x?y"), 1u);
  for (const std::string& target : f.es.targets())
    EXPECT_TRUE(target.starts_with("/_bulk?refresh=true") ||
                target.starts_with("/..%2F_all%20x%3Fy"))
        << target;
}

TEST(ElasticsearchVectorDataStore, RefusalsNameTheIndexAndNeverTheCredentials) {
  Fixture f;
  const std::string wrong = "http://elastic:hunter2-secret@127.0.0.1:" +
                            f.es.url().substr(f.es.url().rfind(':') + 1);
  ElasticsearchVectorDataStore bad({.index_name = "routes", .url = wrong, .embedding = f.em});
  try {
    run(bad.create_index(2));
    FAIL() << "no error";
  } catch (const ElasticsearchError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.error_type(), "security_exception");
    EXPECT_EQ(std::string(e.what()),
              "Elasticsearch refused to create index 'routes' (HTTP 401, security_exception): "
              "missing authentication credentials.");
  }

  ElasticsearchVectorDataStore store = f.store("routes");
  run(store.create_index(2));
  EXPECT_THROW(
      {
        try {
          run(store.create_index(2));
        } catch (const ElasticsearchError& e) {
          EXPECT_EQ(e.error_type(), "resource_already_exists_exception");
          throw;
        }
      },
      ElasticsearchError);

  for (const char* url : {"ftp://127.0.0.1/", "http://", "elastic:pw@host"}) {
    try {
      ElasticsearchVectorDataStore({.index_name = "x", .url = url, .embedding = f.em});
      ADD_FAILURE() << url;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vexo_datastore
