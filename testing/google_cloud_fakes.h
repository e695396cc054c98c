// Loopback fakes of Google Cloud Speech-to-Text v1 (long-running recognition
// and its operations) and of the Cloud Storage JSON API (media upload and
// delete), on one server, speaking their REST wire formats.
//
//   vexo::testing::FakeGoogleCloud cloud;
//   cloud.add_bucket("audio");                     // writable
//   cloud.results = R"([{"alternatives":[{"transcript":"halo"}],
//                        "resultEndTime":"4.700s","languageCode":"id-id"}])";
//   speech_options.endpoint = storage_options.endpoint = cloud.base_url();
//   ... cloud.recognize_bodies()[0] is the JSON the client sent.
//
// Every call must carry "Authorization: Bearer tok-…" (FakeGoogleAuth's
// tokens), or it is answered 401. Error replies are Google's JSON error
// documents.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace vexo::testing {

class FakeGoogleCloud {
 public:
  FakeGoogleCloud();
  ~FakeGoogleCloud();
  std::string base_url() const { return server_->base_url(); }
  HttpServer& server() { return *server_; }

  // A bucket that exists; uploads to a read-only one get 403 (reason
  // "forbidden", or status PERMISSION_DENIED when `permission_denied`).
  void add_bucket(const std::string& name, bool writable = true, bool permission_denied = false);
  // Names of the objects present in `bucket` now.
  std::set<std::string> objects(const std::string& bucket) const;
  // The objects present in every bucket ("bucket/object") when each
  // recognition was started.
  std::vector<std::set<std::string>> objects_at_recognize() const;
  std::vector<std::string> recognize_bodies() const;
  std::vector<std::string> uploaded_names() const;
  std::vector<std::string> deleted_names() const;
  std::vector<std::string> authorizations() const;
  int operation_polls() const;

  // JSON array of the results of a done operation.
  std::string results = "[]";
  // "done": done at the first poll; "pending": never done; "stall": the poll
  // hangs; "error:<code>": done with an embedded error of that gRPC code.
  std::string operation_mode = "done";
  // Non-zero: the recognize call answers this status with a JSON error.
  int recognize_status = 0;
  std::string recognize_grpc_status;
  // Non-zero: every upload answers this status with a JSON error.
  int upload_status = 0;
  // Non-zero: every delete answers this status.
  int delete_status = 0;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vexo::testing
