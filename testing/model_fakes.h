// A loopback language-model server for tests, speaking both the
// OpenAI-compatible chat-completions and the Gemini generateContent wire
// formats and recording what each request carried, plus the invoker settings
// that point each provider at it.
//
//   vexo::testing::FakeModelServer server;
//   server.replies({{.text = "not json"}, {.text = R"({"video_summary": "a cat"})"}});
//   auto kwargs = vexo::testing::gemini_provider().kwargs(server.url());
//   server.requests()[0].media[0].data;   // the first medium sent
//
// Include from test files only: it brings in httplib and nlohmann-json.
#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/value/value.h"
#include "testing/http_server.h"

namespace vexo::testing {

inline std::string base64_encode(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3), '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                             reinterpret_cast<const unsigned char*>(s.data()), s.size()));
  return out;
}

inline std::string base64_decode(std::string_view s) {
  std::string out(3 * (s.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()),
                                static_cast<int>(s.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) --size;  // padding
  out.resize(size);
  return out;
}

// One answer of the fake: a status and the model's text (wrapped in the
// provider's reply format), or a raw body; `stall` hangs until the client
// gives up.
struct FakeReply {
  int status = 200;
  std::string text{};
  std::string raw_body{};
  bool stall = false;
};

// What a model request carried, read from either wire format.
struct ModelRequest {
  std::string provider{};  // "openai" or "gemini"
  std::string model{};
  std::string path{};
  httplib::Headers headers{};
  std::string system{};     // the system prompt
  std::string user_text{};  // the text parts of the user message, joined by "\n"
  struct Media {
    std::string mime_type;
    std::string data;
  };
  std::vector<Media> media{};  // in order
  std::vector<std::string> texts_after_media{};
};

class FakeModelServer {
 public:
  FakeModelServer()
      : server_([this](httplib::Server& s) {
          s.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            answer(openai_request(req), res, [](const std::string& text) {
              return nlohmann::json{{"choices",
                                     {{{"message", {{"role", "assistant"}, {"content", text}}},
                                       {"finish_reason", "stop"}}}}}
                  .dump();
            });
          });
          s.Post(R"(/v1beta/models/([^:]+):generateContent)",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   answer(gemini_request(req), res, [](const std::string& text) {
                     return nlohmann::json{
                         {"candidates",
                          {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                            {"finishReason", "STOP"}}}}}
                         .dump();
                   });
                 });
        }) {}

  // Every request gets `r`.
  void reply(FakeReply r) { replies({std::move(r)}); }
  // Requests get the replies in order; the last one answers every later
  // request.
  void replies(std::vector<FakeReply> rs) {
    std::lock_guard lock(mutex_);
    replies_.assign(std::make_move_iterator(rs.begin()), std::make_move_iterator(rs.end()));
  }
  std::vector<ModelRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string url() const { return server_.base_url(); }

 private:
  void answer(ModelRequest seen, httplib::Response& res,
              const std::function<std::string(const std::string&)>& wrap) {
    FakeReply r;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(seen));
      if (!replies_.empty()) {
        r = replies_.front();
        if (replies_.size() > 1) replies_.pop_front();
      }
    }
    if (r.stall) server_.stall(std::chrono::seconds(5));
    res.status = r.status;
    std::string body = r.raw_body;
    if (body.empty()) {
      body = r.status == 200 ? wrap(r.text)
                             : nlohmann::json{{"error", {{"message", r.text}}}}.dump();
    }
    res.set_content(body, "application/json");
  }

  static ModelRequest openai_request(const httplib::Request& req) {
    ModelRequest out{.provider = "openai", .path = req.path, .headers = req.headers};
    const auto body = nlohmann::json::parse(req.body);
    out.model = body.value("model", "");
    for (const auto& message : body["messages"]) {
      if (message["role"] == "system") out.system = message["content"].get<std::string>();
      if (message["role"] != "user") continue;
      for (const auto& part : message["content"]) {
        if (part["type"] == "text") {
          add_text(out, part["text"].get<std::string>());
        } else if (part["type"] == "image_url") {
          const std::string url = part["image_url"]["url"];
          const auto comma = url.find(',');
          out.media.push_back({url.substr(5, url.find(';') - 5), base64_decode(url.substr(comma + 1))});
        } else if (part["type"] == "file") {
          const std::string uri = part["file"]["file_data"];
          out.media.push_back(
              {uri.substr(5, uri.find(';') - 5), base64_decode(uri.substr(uri.find(',') + 1))});
        }
      }
    }
    return out;
  }

  static ModelRequest gemini_request(const httplib::Request& req) {
    ModelRequest out{.provider = "gemini", .model = req.matches[1], .path = req.path,
                     .headers = req.headers};
    const auto body = nlohmann::json::parse(req.body);
    if (body.contains("systemInstruction")) {
      for (const auto& part : body["systemInstruction"]["parts"]) out.system += part["text"];
    }
    for (const auto& part : body["contents"][0]["parts"]) {
      if (part.contains("text")) {
        add_text(out, part["text"].get<std::string>());
      } else if (part.contains("inline_data")) {
        out.media.push_back({part["inline_data"]["mime_type"],
                             base64_decode(part["inline_data"]["data"].get<std::string>())});
      }
    }
    return out;
  }

  static void add_text(ModelRequest& out, const std::string& text) {
    if (!out.media.empty()) {
      out.texts_after_media.push_back(text);
      return;
    }
    out.user_text += (out.user_text.empty() ? "" : "\n") + text;
  }

  std::mutex mutex_;
  std::deque<FakeReply> replies_{FakeReply{}};
  std::vector<ModelRequest> requests_;
  vexo::testing::HttpServer server_;
};

// The invoker settings of one provider pointed at the fake: short, single
// attempts so that failure cases stay fast.
struct ProviderCase {
  std::string name;
  std::string model;  // what the fake sees as the model
  std::function<vexo::Kwargs(const std::string& base_url)> kwargs;
};

inline vexo::Map fast_retry(double timeout = 5) {
  return {{"timeout", timeout}, {"max_retries", 0}};
}

inline ProviderCase openai_provider() {
  return {"OpenAI", "fake-vlm", [](const std::string& base_url) {
            return vexo::Kwargs{{"model_id", "openai-compatible/" + base_url + "/v1:fake-vlm"},
                                {"credentials", "sk-test-caption"},
                                {"config", vexo::Map{{"retry_config", fast_retry()}}}};
          }};
}

inline ProviderCase gemini_provider() {
  return {"Gemini", "gemini-2.5-flash", [](const std::string& base_url) {
            return vexo::Kwargs{
                {"model_id", "google/gemini-2.5-flash"},
                {"credentials", "g-test-caption"},
                {"config", vexo::Map{{"base_url", base_url}, {"retry_config", fast_retry()}}}};
          }};
}

}  // namespace vexo::testing
