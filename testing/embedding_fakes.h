// A loopback embedding server for tests and benchmarks, speaking the
// TwelveLabs-compatible embed API (POST /embed, multipart "model_name" plus
// "text" or "image_file"; answers {"text_embedding"|"image_embedding":
// {"segments": [{"float": [...]}]}}) and the OpenAI-compatible embeddings API
// (POST /v1/embeddings), and recording what each request carried.
//
//   vexo::testing::FakeEmbedServer embed;
//   embed.text_vectors([](const std::string& text) { return basis(route_of(text)); });
//   embed.image_vector({0, 1, 0});
//   auto kwargs = embed.twelvelabs_kwargs();   // build_em_invoker keywords aimed at it
//   embed.requests()[0].image;                 // the image bytes of the first request
//
// Without a text function every text embeds as {1, 0, 0}; the image vector
// defaults to {1, 0, 0} too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/value/value.h"

namespace vexo::testing {

class FakeEmbedServer {
 public:
  struct Request {
    std::string path{};           // "/embed" or "/v1/embeddings"
    std::string api_key{};        // x-api-key, or the Bearer token
    std::string model{};          // model_name, or the JSON "model"
    std::vector<std::string> texts{};  // the text(s) of the request
    std::string image{};          // image_file bytes, when sent
    std::string image_filename{};
    std::string image_mime{};
  };

  FakeEmbedServer();
  ~FakeEmbedServer();
  FakeEmbedServer(const FakeEmbedServer&) = delete;
  FakeEmbedServer& operator=(const FakeEmbedServer&) = delete;

  void text_vectors(std::function<std::vector<float>(const std::string&)> f);
  void image_vector(std::vector<float> v);
  // The next `count` requests are answered with `status` and an error body.
  void fail_next(int status, int count = 1);
  // The next `count` requests hang until the client gives up (or 5 s pass).
  void stall_next(int count = 1);

  std::vector<Request> requests() const;
  // Requests that carried an image.
  std::size_t image_requests() const;
  void clear_requests();

  // "http://127.0.0.1:<port>"; the TwelveLabs base URL is this, the OpenAI
  // base URL this plus "/v1".
  std::string url() const;
  // build_em_invoker keywords for this server: model "twelvelabs/marengo3.0"
  // (resp. "openai-compatible/<url>/v1:text-embedding-3-small") with one
  // attempt of at most 10 s, the key "test-key".
  vexo::Kwargs twelvelabs_kwargs() const;
  vexo::Kwargs openai_kwargs() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vexo::testing
