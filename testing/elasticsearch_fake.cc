/*
 * Serves an imitation Elasticsearch over loopback HTTP. Every route goes to State::handle, which
 * records the request, checks Basic credentials, splits the raw target into decoded path segments
 * and dispatches to index creation, bulk indexing, counting or knn search. Indices, documents,
 * counters and request logs all live in one State guarded by one mutex. That mutex is held for the
 * whole request, so requests are served one at a time and the accessor methods see a consistent
 * snapshot. Documents are kept per index in insertion order, and search ranks them by rescaled
 * cosine similarity.
 */
#include "testing/elasticsearch_fake.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "testing/http_server.h"
#include "testing/model_fakes.h"

namespace vexo::testing {
namespace {

using json = nlohmann::json;

struct Index {
  json mappings = json::object();
  // Documents are appended in arrival order. A repeated _id adds a second document rather than
  // replacing the first, so counts include both.
  std::vector<std::pair<std::string, json>> documents;  // id, source
};

// The target's path split into percent-decoded segments.
std::vector<std::string> segments_of(const std::string& target) {
  // For "/my%2Dindex/_search?refresh" the query is cut off, giving segments "my-index" and
  // "_search". start begins past the leading slash, and empty segments from doubled or trailing
  // slashes are skipped. decode_url is called without turning '+' into a space.
  const std::string path = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(httplib::detail::decode_url(path.substr(start, end - start), false));
    start = end + 1;
  }
  return out;
}

json error_body(int status, const std::string& type, const std::string& reason) {
  // root_cause is an array holding one object with the same type and reason as the outer error.
  return {{"error", {{"root_cause", {{{"type", type}, {"reason", reason}}}},
                     {"type", type},
                     {"reason", reason}}},
          {"status", status}};
}

std::string percent_encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Keeps RFC 3986 unreserved characters and writes every other byte as %XX in upper-case hex,
    // so "p@ss" becomes "p%40ss".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Callers make sure both arrays have the same length. A zero vector on either side gives 0, which
// search turns into a score of 0.5.
double cosine(const json& a, const json& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i].get<double>(), y = b[i].get<double>();
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  return na == 0 || nb == 0 ? 0 : dot / std::sqrt(na * nb);
}

}  // namespace

struct FakeElasticsearch::State {
  Options options;
  mutable std::mutex mutex;
  std::map<std::string, Index> indices;
  Stats stats;
  std::vector<std::string> targets;
  std::vector<std::string> authorizations;
  std::unique_ptr<HttpServer> server;

  void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // The lock is held for the whole request, including bulk and search, so requests are served
    // one after another.
    std::lock_guard lock(mutex);
    // Both logs are written before the credential check, so requests answered 401 appear in
    // targets and authorizations.
    targets.push_back(req.target);
    authorizations.push_back(req.get_header_value("Authorization"));
    // With an empty user every request passes. Otherwise the header must match the encoded user
    // and password exactly.
    if (!options.user.empty() &&
        req.get_header_value("Authorization") !=
            "Basic " + base64_encode(options.user + ":" + options.password))
      return reply(res, 401,
                   error_body(401, "security_exception", "missing authentication credentials"));
    const std::vector<std::string> seg = segments_of(req.target);
    // The query string plays no part in routing, so "/_bulk?refresh=true" still reaches bulk.
    if (seg.size() == 1 && seg[0] == "_bulk" && req.method == "POST") return bulk(req, res, "");
    // Any single-segment HEAD counts as an index check, and its reply has no body.
    if (seg.size() == 1 && req.method == "HEAD") {
      ++stats.index_checks;
      res.status = indices.contains(seg[0]) ? 200 : 404;
      return;
    }
    if (seg.size() == 1 && req.method == "PUT") return create(req, res, seg[0]);
    if (seg.size() == 2) {
      const auto it = indices.find(seg[0]);
      // Bulk is matched before the index lookup because a missing index is reported per item
      // there, not as a 404 for the whole request.
      if (seg[1] == "_bulk" && req.method == "POST") return bulk(req, res, seg[0]);
      if (it == indices.end())
        return reply(res, 404, error_body(404, "index_not_found_exception",
                                          "no such index [" + seg[0] + "]"));
      if (seg[1] == "_count" && (req.method == "GET" || req.method == "POST")) {
        ++stats.counts;
        return reply(res, 200, {{"count", it->second.documents.size()}});
      }
      if (seg[1] == "_search" && (req.method == "POST" || req.method == "GET"))
        return search(req, res, it->second);
    }
    // Every other method and path combination, DELETE included, falls through to 405.
    reply(res, 405, error_body(405, "illegal_argument_exception", "unsupported request"));
  }

  void create(const httplib::Request& req, httplib::Response& res, const std::string& name) {
    if (indices.contains(name))
      return reply(res, 400, error_body(400, "resource_already_exists_exception",
                                        "index [" + name + "] already exists"));
    // An empty body creates an index without mappings. A body that fails to parse or is not an
    // object gives 400 and creates nothing.
    const json body = req.body.empty() ? json::object() : json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return reply(res, 400, error_body(400, "parse_exception", "request body is not JSON"));
    Index index;
    // Mappings are stored as given, without validation.
    if (body.contains("mappings")) index.mappings = body["mappings"];
    indices.emplace(name, std::move(index));
    ++stats.index_creates;
    reply(res, 200, {{"acknowledged", true}, {"shards_acknowledged", true}, {"index", name}});
  }

  void bulk(const httplib::Request& req, httplib::Response& res, const std::string& default_index) {
    // The content type only has to contain application/x-ndjson, so a charset parameter is
    // allowed.
    if (req.get_header_value("Content-Type").find("application/x-ndjson") == std::string::npos)
      return reply(res, 406, error_body(406, "media_type_header_exception",
                                        "Content-Type must be application/x-ndjson"));
    if (req.body.empty() || req.body.back() != '\n')
      return reply(res, 400, error_body(400, "illegal_argument_exception",
                                        "The bulk request must be terminated by a newline [\\n]"));
    ++stats.bulk_requests;
    std::istringstream lines(req.body);
    std::string action_line, source_line;
    json items = json::array();
    bool errors = false;
    // Lines are read in pairs: an action line, then its source on the next line. Blank lines are
    // skipped only where an action is expected.
    while (std::getline(lines, action_line)) {
      if (action_line.empty()) continue;
      const json action = json::parse(action_line, nullptr, false);
      // A malformed pair ends the request with 400, but documents stored from earlier pairs in the
      // same body stay stored.
      if (!std::getline(lines, source_line) || !action.is_object() || !action.contains("index"))
        return reply(res, 400, error_body(400, "illegal_argument_exception", "malformed action"));
      const json& meta = action["index"];
      // Without _index, the index from the URL is used. For POST /_bulk that is "", which no index
      // has, so the item gets 404.
      const std::string name = meta.value("_index", default_index);
      // A missing _id becomes the number of documents stored by all bulk requests so far. For
      // example, the third document stored overall, sent without an _id, gets "2".
      const std::string id = meta.value("_id", std::to_string(stats.bulk_documents));
      const auto it = indices.find(name);
      if (it == indices.end()) {
        // A missing index sets errors, but the reply is still 200 with per-item statuses.
        errors = true;
        items.push_back({{"index", {{"_index", name}, {"_id", id}, {"status", 404},
                                    {"error", error_body(404, "index_not_found_exception",
                                                         "no such index")["error"]}}}});
        continue;
      }
      it->second.documents.emplace_back(id, json::parse(source_line));
      ++stats.bulk_documents;
      items.push_back({{"index", {{"_index", name}, {"_id", id}, {"status", 201},
                                  {"result", "created"}}}});
    }
    reply(res, 200, {{"took", 1}, {"errors", errors}, {"items", items}});
  }

  void search(const httplib::Request& req, httplib::Response& res, const Index& index) {
    ++stats.searches;
    const json body = json::parse(req.body, nullptr, false);
    // Only knn searches are served. A GET without a body fails to parse and gets 400.
    if (body.is_discarded() || !body.contains("knn") || !body["knn"].is_object())
      return reply(res, 400, error_body(400, "parsing_exception", "expected a knn search"));
    const json& knn = body["knn"];
    const std::string field = knn.value("field", "");
    const json& query = knn["query_vector"];
    // Only field, query_vector and k are read. k defaults to 10, and num_candidates has no effect.
    const std::size_t k = knn.value("k", 10);
    std::vector<std::pair<double, std::size_t>> scored;
    for (std::size_t i = 0; i < index.documents.size(); ++i) {
      const json& source = index.documents[i].second;
      // Documents without the field are skipped. A single document whose vector length differs
      // from the query rejects the whole search.
      if (!source.contains(field)) continue;
      if (!query.is_array() || source[field].size() != query.size())
        return reply(res, 400, error_body(400, "illegal_argument_exception",
                                          "the query vector has a different number of dimensions"));
      // Cosine in [-1, 1] is mapped to [0, 1]: cos 1 scores 1, cos 0 scores 0.5, cos -1 scores 0.
      scored.emplace_back((1 + cosine(query, source[field])) / 2, i);
    }
    // stable_sort keeps insertion order among equal scores, so ties come back oldest first.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    json hits = json::array();
    for (std::size_t i = 0; i < scored.size() && i < k; ++i) {
      const auto& [score, at] = scored[i];
      // Each hit's _index is the fixed text "x", not the index name.
      hits.push_back({{"_index", "x"}, {"_id", index.documents[at].first}, {"_score", score},
                      {"_source", index.documents[at].second}});
    }
    reply(res, 200, {{"took", 1},
                     {"hits", {{"total", {{"value", hits.size()}, {"relation", "eq"}}},
                               {"max_score", hits.empty() ? json() : hits[0]["_score"]},
                               {"hits", hits}}}});
  }
};

FakeElasticsearch::FakeElasticsearch() : FakeElasticsearch(Options{}) {}

FakeElasticsearch::FakeElasticsearch(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  State* st = state_.get();
  // Handlers capture a raw State pointer. It stays valid because State owns the server, and the
  // destructor stops the server while State is still whole.
  st->server = std::make_unique<HttpServer>([st](httplib::Server& s) {
    // Every path reaches one handler, which reads the raw target itself.
    const auto handler = [st](const httplib::Request& req, httplib::Response& res) {
      st->handle(req, res);
    };
    s.Get(".*", handler);  // HEAD too
    s.Post(".*", handler);
    s.Put(".*", handler);
    s.Delete(".*", handler);
  });
}

FakeElasticsearch::~FakeElasticsearch() { state_->server.reset(); }

std::string FakeElasticsearch::url() const { return state_->server->base_url(); }

std::string FakeElasticsearch::url_with_credentials() const {
  return "http://" + percent_encode(state_->options.user) + ":" +
         percent_encode(state_->options.password) + "@127.0.0.1:" +
         std::to_string(state_->server->port());
}

FakeElasticsearch::Stats FakeElasticsearch::stats() const {
  std::lock_guard lock(state_->mutex);
  return state_->stats;
}

std::vector<std::string> FakeElasticsearch::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

std::vector<std::string> FakeElasticsearch::authorizations() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorizations;
}

std::size_t FakeElasticsearch::document_count(const std::string& index) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->indices.find(index);
  // An unknown index reports 0 documents rather than failing.
  return it == state_->indices.end() ? 0 : it->second.documents.size();
}

std::string FakeElasticsearch::mappings(const std::string& index) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->indices.find(index);
  // An unknown index gives "". A known one gives its stored mappings serialised as compact JSON.
  return it == state_->indices.end() ? "" : it->second.mappings.dump();
}

}  // namespace vexo::testing
