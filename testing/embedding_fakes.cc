/*
 * Runs a loopback embedding server with two routes: a multipart /embed route and a JSON
 * /v1/embeddings route. Tests script the replies through setters for the returned vectors, a count
 * of failures and a count of stalled requests. Both routes pass each request through
 * State::record, which logs it, performs any pending stall and consumes any pending failure before
 * a vector is built. Setters, handlers and accessors share one mutex, while the text callback and
 * stalls run outside it.
 */
#include "testing/embedding_fakes.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "testing/http_server.h"

namespace vexo::testing {

struct FakeEmbedServer::State {
  mutable std::mutex mutex;
  std::function<std::vector<float>(const std::string&)> text_fn;
  // The vector returned for every image until image_vector() replaces it.
  std::vector<float> image{1, 0, 0};
  int fail_status = 0;
  int fail_count = 0;
  int stall_count = 0;
  std::vector<Request> requests;
  std::unique_ptr<HttpServer> server;

  // Records `seen` (and hangs when asked to); returns the failure status to
  // answer with, or 0.
  int record(Request seen) {
    // The stall is chosen under the lock but performed outside it, so other requests and the
    // test's setters are not blocked while this one hangs.
    bool stall = false;
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(seen));
      if (stall_count > 0) {
        --stall_count;
        stall = true;
      }
    }
    if (stall) server->stall(std::chrono::seconds(5));
    // Failures are consumed after any stall: with stall_next(1) and fail_next(500, 1), the first
    // request hangs and then answers 500.
    std::lock_guard lock(mutex);
    if (fail_count > 0) {
      --fail_count;
      return fail_status;
    }
    return 0;
  }
  std::vector<float> text_vector(const std::string& text) {
    std::function<std::vector<float>(const std::string&)> f;
    {
      std::lock_guard lock(mutex);
      // The callback is copied under the lock and called outside it, so it may call the fake's
      // setters. Without a callback every text gets [1, 0, 0].
      f = text_fn;
    }
    return f ? f(text) : std::vector<float>{1, 0, 0};
  }
  std::vector<float> image_vector() {
    std::lock_guard lock(mutex);
    return image;
  }
};

namespace {

void fail(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(nlohmann::json{{"code", "fake_failure"}, {"message", "scripted failure"}}.dump(),
                  "application/json");
}

// Strips a "Bearer " prefix. Any other header value is returned whole.
std::string bearer(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  return h.starts_with("Bearer ") ? h.substr(7) : h;
}

}  // namespace

FakeEmbedServer::FakeEmbedServer() : state_(std::make_shared<State>()) {
  State* st = state_.get();
  st->server = std::make_unique<HttpServer>([st](httplib::Server& s) {
    s.Post("/embed", [st](const httplib::Request& req, httplib::Response& res) {
      // Form fields are read as multipart parts, and only the first text part is kept.
      Request seen{.path = req.path, .api_key = req.get_header_value("x-api-key")};
      if (req.has_file("model_name")) seen.model = req.get_file_value("model_name").content;
      const bool image = req.has_file("image_file");
      if (image) {
        const auto f = req.get_file_value("image_file");
        seen.image = f.content;
        seen.image_filename = f.filename;
        seen.image_mime = f.content_type;
      }
      if (req.has_file("text")) seen.texts.push_back(req.get_file_value("text").content);
      const std::string text = seen.texts.empty() ? "" : seen.texts.front();
      // A scripted failure takes precedence over validation: the request is logged and consumes
      // the failure even when it would otherwise have got 400.
      if (const int status = st->record(std::move(seen))) return fail(res, status);
      if (!image && !req.has_file("text")) return fail(res, 400);
      // An image part takes precedence over text when both are sent.
      const std::vector<float> v = image ? st->image_vector() : st->text_vector(text);
      const char* kind = image ? "image_embedding" : "text_embedding";
      nlohmann::json body = {{"model_name", "marengo3.0"},
                             {kind, {{"segments", {{{"float", v}}}}}}};
      res.set_content(body.dump(), "application/json");
    });
    s.Post("/v1/embeddings", [st](const httplib::Request& req, httplib::Response& res) {
      // A body that is not a JSON object logs no texts and gets an empty data list with status
      // 200.
      const auto j = nlohmann::json::parse(req.body, nullptr, false);
      Request seen{.path = req.path, .api_key = bearer(req)};
      if (j.is_object()) {
        seen.model = j.value("model", "");
        if (j.contains("input") && j["input"].is_array())
          for (const auto& t : j["input"]) seen.texts.push_back(t.get<std::string>());
      }
      const std::vector<std::string> texts = seen.texts;
      if (const int status = st->record(std::move(seen))) return fail(res, status);
      nlohmann::json data = nlohmann::json::array();
      // Answered in reverse order: clients must sort by "index".
      for (std::size_t i = texts.size(); i-- > 0;)
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", st->text_vector(texts[i])}});
      res.set_content(nlohmann::json{{"object", "list"}, {"data", data}}.dump(), "application/json");
    });
  });
}

FakeEmbedServer::~FakeEmbedServer() { state_->server.reset(); }

void FakeEmbedServer::text_vectors(std::function<std::vector<float>(const std::string&)> f) {
  std::lock_guard lock(state_->mutex);
  state_->text_fn = std::move(f);
}

void FakeEmbedServer::image_vector(std::vector<float> v) {
  std::lock_guard lock(state_->mutex);
  state_->image = std::move(v);
}

// The next count requests, on either route, answer with status. A new call replaces both the
// status and the remaining count.
void FakeEmbedServer::fail_next(int status, int count) {
  std::lock_guard lock(state_->mutex);
  state_->fail_status = status;
  state_->fail_count = count;
}

void FakeEmbedServer::stall_next(int count) {
  std::lock_guard lock(state_->mutex);
  state_->stall_count = count;
}

std::vector<FakeEmbedServer::Request> FakeEmbedServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeEmbedServer::image_requests() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // Counts requests whose image part had bytes, so an empty upload is not counted.
  for (const auto& r : state_->requests) n += !r.image.empty();
  return n;
}

// Only the log is cleared; pending failures and stalls remain.
void FakeEmbedServer::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

std::string FakeEmbedServer::url() const { return state_->server->base_url(); }

namespace {
// Both kwargs sets use this config, which allows no retries and sets a timeout of 10.
vexo::Map one_quick_attempt() {
  return vexo::Map{{"retry_config", vexo::Map{{"max_retries", 0}, {"timeout", 10}}}};
}
}  // namespace

vexo::Kwargs FakeEmbedServer::twelvelabs_kwargs() const {
  vexo::Map config = one_quick_attempt();
  config.set("base_url", url());
  return {{"model_id", "twelvelabs/marengo3.0"}, {"credentials", "test-key"}, {"config", config}};
}

vexo::Kwargs FakeEmbedServer::openai_kwargs() const {
  // The model id carries this server's URL followed by /v1, then the model name after the colon.
  return {{"model_id", "openai-compatible/" + url() + "/v1:text-embedding-3-small"},
          {"credentials", "test-key"},
          {"config", one_quick_attempt()}};
}

}  // namespace vexo::testing
