/*
 * Stores and searches text chunks with their embeddings in an Elasticsearch index over its REST
 * API. The constructor splits any credentials out of the URL into a Basic Authorization header and
 * keeps the base URL without them. Each operation builds a Call, and send() issues it through a
 * new HTTP client and parses the JSON reply. check() then turns any non-2xx reply into an
 * ElasticsearchError, with the password redacted and the reason shortened. add_chunks embeds the
 * chunks, creates the index sized to the first vector if it is missing, and bulk-indexes them;
 * query_by_vector runs a kNN search and maps the scores back to cosine similarity.
 */
#include "platform/vexo_datastore/vector_data_store/elasticsearch_vector_data_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "support/http/http.h"
#include "support/pytext/pytext.h"
#include "support/value/value_json.h"

namespace vexo_datastore {
namespace {

using json = nlohmann::ordered_json;

// This cap applies to the server's reason in pytext length units. Longer reasons are cut and end
// with "...".
constexpr std::size_t kMaxReason = 300;
// 64 << 20 is 67,108,864 bytes, the largest reply body the HTTP client will accept.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// The output holds four characters per started group of three bytes. For example, the 7-byte
// "user:pw" needs 12. The string is then resized to the count EVP_EncodeBlock returns.
std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  return out;
}

// Elasticsearch's {"error": {"type", "reason"}} (or {"error": "text"}).
std::pair<std::string, std::string> error_of(const json& body) {
  // Anything other than an object with an "error" member gives two empty strings, so callers can
  // test the type without guarding.
  if (!body.is_object()) return {};
  const auto e = body.find("error");
  if (e == body.end()) return {};
  // A bare string error has no type, only a reason.
  if (e->is_string()) return {"", e->get<std::string>()};
  if (!e->is_object()) return {};
  const auto text = [&](const char* key) {
    const auto it = e->find(key);
    return it != e->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return {text("type"), text("reason")};
}

}  // namespace

ElasticsearchError::ElasticsearchError(std::string message, long status, std::string error_type)
    : vexo_core::BaseError(std::move(message)), status_(status), error_type_(std::move(error_type)) {
  // The HTTP status is always recorded in debug_info, and the error type only when the server
  // named one.
  debug_info.set("status_code", status_);
  if (!error_type_.empty()) debug_info.set("error_type", error_type_);
}

// An empty body or content_type means none is sent.
struct ElasticsearchVectorDataStore::Call {
  std::string method;
  std::string path;
  std::string body{};
  std::string content_type{};
};

struct ElasticsearchVectorDataStore::Reply {
  long status = 0;
  // The body is null for an empty reply and nlohmann's discarded value for invalid JSON. Both fail
  // is_object, so error_of and the shape checks treat them as carrying no data.
  json body;
};

ElasticsearchVectorDataStore::ElasticsearchVectorDataStore(
    ElasticsearchVectorDataStoreOptions options)
    : index_name_(std::move(options.index_name)),
      embedding_(std::move(options.embedding)),
      timeout_(options.timeout) {
  // Arguments are validated in order (index name, embedding invoker, URL), and the first failure
  // throws.
  if (index_name_.empty())
    throw vexo_core::ValueError("ElasticsearchVectorDataStore needs an index name.");
  if (!embedding_)
    throw vexo_core::ValueError("ElasticsearchVectorDataStore needs an embedding invoker.");
  const vexo::pytext::SplitUrl url = vexo::pytext::urlsplit(options.url);
  // The message never repeats the URL: it may hold a password.
  if ((url.scheme != "http" && url.scheme != "https") || url.hostname().empty())
    throw vexo_core::ValueError("ElasticsearchVectorDataStore needs an http or https URL.");
  std::string host = url.netloc;
  if (const auto at = host.rfind('@'); at != std::string::npos) {
    const std::string userinfo = host.substr(0, at);
    host = host.substr(at + 1);
    const auto colon = userinfo.find(':');
    const std::string user = vexo::pytext::unquote(userinfo.substr(0, colon));
    // A user without a colon gets an empty password, which also turns off redaction in check().
    password_ = colon == std::string::npos ? "" : vexo::pytext::unquote(userinfo.substr(colon + 1));
    authorization_ = "Basic " + base64(user + ":" + password_);
  }
  std::string path = url.path;
  while (path.ends_with('/')) path.pop_back();
  base_url_ = url.scheme + "://" + host + path;
}

asio::awaitable<ElasticsearchVectorDataStore::Reply> ElasticsearchVectorDataStore::send(Call call) {
  // A fresh client per request, with cookies off, means no session state is carried from one call
  // to the next.
  vexo::http::Request request{.method = std::move(call.method), .url = base_url_ + call.path};
  request.headers = {{"Accept", "application/json"}};
  if (!call.content_type.empty()) request.headers.emplace_back("Content-Type", call.content_type);
  // The header is sent only when the URL carried credentials.
  if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
  request.body = std::move(call.body);
  request.timeout = timeout_;
  request.max_body_size = kMaxReplyBytes;
  // No temporaries inside co_await expressions: g++ 12 may destroy them twice.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  vexo::http::ClientOptions client_options;
  client_options.cookies = false;
  vexo::http::Client client(executor, client_options);
  const vexo::http::Response response = co_await client.fetch(std::move(request));
  Reply reply{.status = response.status,
              .body = response.body.empty() ? json()
                                            : json::parse(response.body, nullptr, false)};
  co_return reply;
}

namespace {

// Raises the refusal of `operation` unless the reply is 2xx.
void check(const std::string& operation, const std::string& index, long status, const json& body,
           const std::string& password) {
  // Every status from 200 to 299 counts as success. Anything else throws, including 3xx and a
  // status of 0.
  if (status >= 200 && status <= 299) return;
  auto [type, reason] = error_of(body);
  // Every occurrence of the password in the reason is replaced before the reason goes into the
  // message.
  if (!password.empty())
    for (auto pos = reason.find(password); pos != std::string::npos; pos = reason.find(password))
      reason.replace(pos, password.size(), "[REDACTED]");
  if (vexo::pytext::length(reason) > kMaxReason)
    reason = std::string(vexo::pytext::cut(reason, kMaxReason)) + "...";
  // For example, a create that fails with status 400 and type resource_already_exists_exception
  // gives "Elasticsearch refused to create index 'docs' (HTTP 400,
  // resource_already_exists_exception): ...". A final period is added unless the message already
  // ends with one.
  std::string message = "Elasticsearch refused to " + operation + " index '" + index + "' (HTTP " +
                        std::to_string(status) + (type.empty() ? "" : ", " + type) + ")";
  if (!reason.empty()) message += ": " + reason;
  if (!message.ends_with('.')) message += ".";
  throw ElasticsearchError(std::move(message), status, std::move(type));
}

}  // namespace

asio::awaitable<bool> ElasticsearchVectorDataStore::index_exists() {
  const std::string path = "/" + vexo::http::url_encode_segment(index_name_);
  Call call{.method = "HEAD", .path = path};
  const Reply reply = co_await send(std::move(call));
  // A HEAD reply has no body, so the 404 status alone means the index is absent. Any other non-2xx
  // status throws.
  if (reply.status == 404) co_return false;
  check("check", index_name_, reply.status, reply.body, password_);
  co_return true;
}

asio::awaitable<std::size_t> ElasticsearchVectorDataStore::count() {
  const std::string path = "/" + vexo::http::url_encode_segment(index_name_) + "/_count";
  Call call{.method = "GET", .path = path};
  const Reply reply = co_await send(std::move(call));
  // A missing index counts as zero only when the server names index_not_found_exception. Other
  // 404s go through check and throw.
  if (reply.status == 404 && error_of(reply.body).first == "index_not_found_exception") co_return 0;
  check("count", index_name_, reply.status, reply.body, password_);
  // A 2xx reply must carry an unsigned numeric count, or the call throws with the reply's status.
  if (!reply.body.is_object() || !reply.body.contains("count") ||
      !reply.body.at("count").is_number_unsigned())
    throw ElasticsearchError("Elasticsearch answered a count of index '" + index_name_ +
                                 "' without a count.",
                             reply.status, "");
  co_return reply.body.at("count").get<std::size_t>();
}

asio::awaitable<void> ElasticsearchVectorDataStore::create_index(std::size_t dimensions) {
  // The embedding field is a cosine-similarity dense vector with the caller's dimension count.
  // Metadata is stored as an object.
  const json body = {
      {"mappings",
       {{"properties",
         {{"embedding",
           {{"type", "dense_vector"}, {"dims", dimensions}, {"index", true},
            {"similarity", "cosine"}}},
          {"content", {{"type", "text"}}},
          {"metadata", {{"type", "object"}}}}}}}};
  const std::string path = "/" + vexo::http::url_encode_segment(index_name_);
  Call call{.method = "PUT", .path = path, .body = body.dump(), .content_type = "application/json"};
  const Reply reply = co_await send(std::move(call));
  check("create", index_name_, reply.status, reply.body, password_);
}

asio::awaitable<void> ElasticsearchVectorDataStore::create_index_unless_exists(
    std::size_t dimensions) {
  try {
    co_await create_index(dimensions);
  } catch (const ElasticsearchError& e) {
    // Only the "already exists" refusal is swallowed, so a concurrent creator of the same index
    // does not fail this call. Every other error is rethrown.
    if (e.error_type() != "resource_already_exists_exception") throw;
  }
}

asio::awaitable<void> ElasticsearchVectorDataStore::add_chunks(std::vector<VectorChunk> chunks,
                                                               std::size_t batch_size) {
  // With no chunks there is nothing to send, and no index is created.
  if (chunks.empty()) co_return;
  // A batch size of 0 is treated as 1. With 5 chunks and a batch size of 2, the batches cover
  // indexes [0,2), [2,4) and [4,5).
  batch_size = std::max<std::size_t>(1, batch_size);
  std::vector<vexo_inference::Embedding> vectors;
  vectors.reserve(chunks.size());
  for (std::size_t start = 0; start < chunks.size(); start += batch_size) {
    std::vector<vexo_inference::EMInput> batch;
    for (std::size_t i = start; i < std::min(chunks.size(), start + batch_size); ++i)
      batch.emplace_back(chunks[i].content);
    std::vector<vexo_inference::Embedding> got = co_await embedding_->invoke(std::move(batch));
    // Embeddings are appended in chunk order, and vectors[i] is later paired with chunks[i]. The
    // invoker is therefore expected to return one embedding per input, in order.
    for (auto& v : got) vectors.push_back(std::move(v));
  }
  // The dimension for a new index comes from the first vector.
  co_await create_index_unless_exists(vectors.front().size());

  std::string ndjson;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const json action = {{"index", {{"_index", index_name_}, {"_id", chunks[i].id}}}};
    const json source = {{"content", chunks[i].content},
                         {"metadata", vexo::to_json(vexo::Value(chunks[i].metadata))},
                         {"embedding", vectors[i]}};
    // Each chunk adds an action line and a source line. Every line ends with a newline, including
    // the last, as the bulk format requires.
    ndjson += action.dump() + "\n" + source.dump() + "\n";
  }
  Call call{.method = "POST",
            .path = "/_bulk?refresh=true",
            .body = std::move(ndjson),
            .content_type = "application/x-ndjson"};
  const Reply reply = co_await send(std::move(call));
  check("fill", index_name_, reply.status, reply.body, password_);
  // A bulk reply can be 2xx while single items fail, so the "errors" flag is checked and the first
  // failing item is reported.
  if (reply.body.is_object() && reply.body.value("errors", false)) {
    long status = 0;
    json first_error;
    for (const auto& item : reply.body.value("items", json::array())) {
      const json& result = item.contains("index") ? item["index"] : item;
      if (result.contains("error")) {
        status = result.value("status", 0L);
        first_error = json{{"error", result["error"]}};
        break;
      }
    }
    // A status of 0 (no item status found) becomes 500, so check always throws here, even when no
    // item carried an error.
    check("fill", index_name_, status ? status : 500, first_error, password_);
  }
}

asio::awaitable<std::vector<VectorHit>> ElasticsearchVectorDataStore::query_by_vector(
    const vexo_inference::Embedding& vector, std::size_t k) {
  // k is at least 1. num_candidates is the larger of 100 and 10k, so k=5 asks for 100 candidates
  // and k=20 for 200.
  k = std::max<std::size_t>(1, k);
  const json body = {{"knn",
                      {{"field", "embedding"},
                       {"query_vector", vector},
                       {"k", k},
                       {"num_candidates", std::max<std::size_t>(100, 10 * k)}}},
                     {"size", k},
                     {"_source", {"content", "metadata"}}};
  const std::string path = "/" + vexo::http::url_encode_segment(index_name_) + "/_search";
  Call call{.method = "POST", .path = path, .body = body.dump(), .content_type = "application/json"};
  const Reply reply = co_await send(std::move(call));
  check("search", index_name_, reply.status, reply.body, password_);
  std::vector<VectorHit> out;
  const json* hits = nullptr;
  if (reply.body.is_object() && reply.body.contains("hits") && reply.body["hits"].is_object() &&
      reply.body["hits"].contains("hits") && reply.body["hits"]["hits"].is_array())
    hits = &reply.body["hits"]["hits"];
  // A 2xx reply without a hits array throws instead of returning an empty result.
  if (!hits)
    throw ElasticsearchError("Elasticsearch answered a search of index '" + index_name_ +
                                 "' without hits.",
                             reply.status, "");
  for (const json& hit : *hits) {
    // Hits without a numeric score are skipped, so fewer than k results may come back.
    if (!hit.is_object() || !hit.contains("_score") || !hit["_score"].is_number()) continue;
    VectorHit h;
    h.chunk.id = hit.value("_id", "");
    if (const auto s = hit.find("_source"); s != hit.end() && s->is_object()) {
      h.chunk.content = s->value("content", "");
      if (const auto m = s->find("metadata"); m != s->end() && m->is_object())
        h.chunk.metadata = vexo::from_json(*m).as_map();
    }
    // Elasticsearch scores cosine similarity as (1 + cosine) / 2.
    h.score = 2 * hit["_score"].get<double>() - 1;
    out.push_back(std::move(h));
  }
  co_return out;
}

vexo::Value ElasticsearchVectorDataStore::to_value(
    std::shared_ptr<ElasticsearchVectorDataStore> store) {
  // The store is wrapped as a Value object under its type name, and from_value unwraps it with
  // object_as.
  return vexo::Value::object(std::move(store), "ElasticsearchVectorDataStore");
}

std::shared_ptr<ElasticsearchVectorDataStore> ElasticsearchVectorDataStore::from_value(
    const vexo::Value& value) {
  return value.object_as<ElasticsearchVectorDataStore>();
}

}  // namespace vexo_datastore
