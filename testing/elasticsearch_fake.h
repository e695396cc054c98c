// A loopback Elasticsearch for tests and benchmarks: the REST calls a vector
// store makes, with Elasticsearch's answers and error shapes.
//
//   vexo::testing::FakeElasticsearch es({.user = "elastic", .password = "pw"});
//   store_url = es.url_with_credentials();   // "http://elastic:pw@127.0.0.1:<port>"
//   ...
//   es.stats().index_creates;   // PUT /{index} that created an index
//   es.targets();               // raw request targets, as sent
//
// Spoken: HEAD /{index}; PUT /{index} with {"mappings": ...} (400
// resource_already_exists_exception when it exists); GET /{index}/_count;
// POST /_bulk and /{index}/_bulk (NDJSON "index" actions; per-item 404 for a
// missing index; ?refresh accepted); POST /{index}/_search with "knn" {field,
// query_vector, k, num_candidates} over a dense_vector field, scored as
// Elasticsearch scores cosine similarity: (1 + cosine) / 2. Index names are
// read from the raw target, one percent-decoded path segment. With a user,
// requests without its Basic credentials get 401.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexo::testing {

class FakeElasticsearch {
 public:
  struct Options {
    // Basic credentials every request must carry; empty user: none.
    std::string user{};
    std::string password{};
  };
  struct Stats {
    int index_checks = 0;   // HEAD /{index}
    int index_creates = 0;  // PUT /{index} that created one
    int counts = 0;         // GET /{index}/_count
    int bulk_requests = 0;
    int bulk_documents = 0;
    int searches = 0;
  };

  FakeElasticsearch();
  explicit FakeElasticsearch(Options options);
  ~FakeElasticsearch();
  FakeElasticsearch(const FakeElasticsearch&) = delete;
  FakeElasticsearch& operator=(const FakeElasticsearch&) = delete;

  // "http://127.0.0.1:<port>", and the same with the configured user and
  // password as user info.
  std::string url() const;
  std::string url_with_credentials() const;

  Stats stats() const;
  // The raw target of every request, in order ("/my-index/_search").
  std::vector<std::string> targets() const;
  // The Authorization header of every request, in order.
  std::vector<std::string> authorizations() const;
  // Documents of an index, and its mappings as JSON text ("" when missing).
  std::size_t document_count(const std::string& index) const;
  std::string mappings(const std::string& index) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexo::testing
