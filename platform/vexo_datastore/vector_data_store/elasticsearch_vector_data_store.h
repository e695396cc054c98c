// A vector store over Elasticsearch's REST API: texts are embedded with an
// embedding invoker and kept with their vectors in one index, searched by
// k-nearest-neighbour cosine similarity.
//
//   vexo_datastore::ElasticsearchVectorDataStore store({
//       .index_name = "image-routes", .url = "https://user:pw@es.internal:9200",
//       .embedding = em_invoker});
//   co_await store.add_chunks({{.id = "chart-0", .content = "a bar chart",
//                               .metadata = {{"route", "chart"}}}}, 10);
//   auto hits = co_await store.query_by_vector(image_vector, 1);
//   hits[0].metadata.find("route");   // "chart"; hits[0].score is the cosine
//
// Requests: HEAD /{index} (exists), PUT /{index} (a dense_vector "embedding"
// field with cosine similarity, "content" text, "metadata" object),
// GET /{index}/_count, POST /_bulk?refresh=true (NDJSON index actions) and
// POST /{index}/_search with "knn". The index name is percent-encoded as one
// path segment, so no name can reach another endpoint. User info in the URL
// becomes Basic credentials and is removed from the URL; neither reaches a
// message or a log. No redirect is followed; TLS peers are verified.
//
// Errors: a refusal by Elasticsearch raises ElasticsearchError (status and
// Elasticsearch's error type, the reason cut short); transfer failures raise
// the vexo::http::HttpError family unchanged; the embedding invoker's errors
// pass unchanged. Not meant to serve concurrent calls of one instance.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "support/value/value.h"

namespace vexo_datastore {

// A refusal by Elasticsearch (an HTTP status outside 2xx, or failed items
// of a bulk request).
class ElasticsearchError : public vexo_core::BaseError {
 public:
  ElasticsearchError(std::string message, long status, std::string error_type);
  std::string type_name() const override { return "ElasticsearchError"; }
  long status() const noexcept { return status_; }
  // Elasticsearch's error type ("resource_already_exists_exception"), or "".
  const std::string& error_type() const noexcept { return error_type_; }

 private:
  long status_;
  std::string error_type_;
};

// One stored text.
struct VectorChunk {
  std::string id{};
  std::string content{};
  vexo::Map metadata{};
};

// A search result: the stored chunk and its cosine similarity (-1 to 1) to
// the query vector.
struct VectorHit {
  VectorChunk chunk{};
  double score = 0;
};

struct ElasticsearchVectorDataStoreOptions {
  std::string index_name{};
  // http or https, optionally with user info and a path prefix.
  std::string url{};
  // Embeds the chunks' contents.
  vexo_inference::EMInvokerPtr embedding{};
  // Limit of each request.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

class ElasticsearchVectorDataStore {
 public:
  // Sends nothing. Throws vexo_core::ValueError for an empty index name, a URL
  // that is not http(s) with a host, or a null embedding invoker.
  explicit ElasticsearchVectorDataStore(ElasticsearchVectorDataStoreOptions options);

  const std::string& index_name() const { return index_name_; }
  const vexo_inference::EMInvokerPtr& embedding() const { return embedding_; }
  // The URL without user info ("https://es.internal:9200"), for display.
  const std::string& base_url() const { return base_url_; }

  asio::awaitable<bool> index_exists();
  // Documents in the index; 0 when the index does not exist.
  asio::awaitable<std::size_t> count();
  // Creates the index for vectors of `dimensions` numbers.
  asio::awaitable<void> create_index(std::size_t dimensions);
  // Embeds the contents (at most `batch_size` per invoker call), creates the
  // index unless it exists already, and indexes every chunk in one bulk
  // request made visible to searches at once.
  asio::awaitable<void> add_chunks(std::vector<VectorChunk> chunks, std::size_t batch_size);
  // The `k` chunks nearest to `vector`, best first.
  asio::awaitable<std::vector<VectorHit>> query_by_vector(const vexo_inference::Embedding& vector,
                                                          std::size_t k);

  // An object handle named "ElasticsearchVectorDataStore", and back.
  static vexo::Value to_value(std::shared_ptr<ElasticsearchVectorDataStore> store);
  static std::shared_ptr<ElasticsearchVectorDataStore> from_value(const vexo::Value& value);

 private:
  struct Call;
  struct Reply;
  asio::awaitable<void> create_index_unless_exists(std::size_t dimensions);
  asio::awaitable<Reply> send(Call call);

  std::string index_name_;
  std::string base_url_;
  std::string authorization_;  // "Basic ..." or ""
  std::string password_;       // kept only to scrub it from replies
  vexo_inference::EMInvokerPtr embedding_;
  std::chrono::milliseconds timeout_;
};

using ElasticsearchVectorDataStorePtr = std::shared_ptr<ElasticsearchVectorDataStore>;

}  // namespace vexo_datastore
