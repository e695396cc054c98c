// Test seam of support/http: sends the connections of every client made in
// this process to other addresses, so that a test can serve a URL with a fixed
// host name and port from a loopback server on a port of its own.
//
//   vexo::http::testing::ScopedConnectTo redirect(
//       {"bucket.s3.localhost:80:127.0.0.1:" + std::to_string(server.port())});
//
// Entries have libcurl's CONNECT_TO form "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
// Only tests use this.
#pragma once

#include <string>
#include <vector>

namespace vexo::http::testing {

void set_connect_to(std::vector<std::string> entries);

class ScopedConnectTo {
 public:
  explicit ScopedConnectTo(std::vector<std::string> entries) { set_connect_to(std::move(entries)); }
  ~ScopedConnectTo() { set_connect_to({}); }
  ScopedConnectTo(const ScopedConnectTo&) = delete;
  ScopedConnectTo& operator=(const ScopedConnectTo&) = delete;
};

}  // namespace vexo::http::testing
