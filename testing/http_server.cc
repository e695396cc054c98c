/*
 * Runs an httplib server on an ephemeral loopback port in its own thread. Routes are installed by
 * the setup callback before listening starts, and stall lets a handler block until the server is
 * destroyed.
 */
#include "testing/http_server.h"

#include <httplib.h>

#include <stdexcept>

namespace vexo::testing {

HttpServer::HttpServer(const std::function<void(httplib::Server&)>& setup)
    : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // A port of zero or less means the bind failed.
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback test server");
  if (setup) setup(*server_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set before stop, waking any handler blocked in stall so the server thread can
    // be joined.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HttpServer::stall(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

}  // namespace vexo::testing
