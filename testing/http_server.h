// A loopback HTTP server for tests: cpp-httplib on 127.0.0.1 with a port the
// system chooses, served from a thread of its own and stopped on destruction.
//
//   vexo::testing::HttpServer server([](httplib::Server& s) {
//     s.Get("/a.png", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content(png_bytes, "image/png");
//     });
//   });
//   fetch(server.base_url() + "/a.png");
//
// Handlers that must hang (a stalled reply) call stall(): it returns when the
// server is destroyed or after the given limit, so tear-down never waits long.
// Include <httplib.h> in the test that registers handlers; this header keeps it
// out of every other translation unit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace vexo::testing {

class HttpServer {
 public:
  // Binds, lets `setup` register handlers, then starts serving.
  explicit HttpServer(const std::function<void(httplib::Server&)>& setup);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }
  httplib::Server& server() { return *server_; }

  // Blocks the calling handler until the server stops or `limit` passes.
  void stall(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
};

}  // namespace vexo::testing
