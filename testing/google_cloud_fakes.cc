/*
 * Runs the Google Cloud fakes on one HttpServer. The upload, delete, recognize and operation-poll
 * handlers share a State through a shared_ptr and read the public settings (upload_status,
 * operation_mode, results and the rest) from the FakeGoogleCloud itself. Each handler first
 * records the Authorization header and rejects any value not starting with "Bearer tok-".
 * Recognize snapshots the objects of all buckets and names operations with increasing integers,
 * which the poll handler compares against to decide on 404. The getters return copies taken under
 * the State mutex.
 */
#include "testing/google_cloud_fakes.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace vexo::testing {

using nlohmann::json;

// Shared by the handlers and the getters; its fields are guarded by mutex.
struct FakeGoogleCloud::State {
  mutable std::mutex mutex;
  struct Bucket {
    bool writable = true;
    // Only consulted when writable is false: it selects the status-style 403 over the reason-style
    // one.
    bool permission_denied = false;
    std::map<std::string, std::string> objects;
  };
  std::map<std::string, Bucket> buckets;
  // One entry per recognize call, in call order, even for calls answered with an error.
  std::vector<std::set<std::string>> objects_at_recognize;
  std::vector<std::string> recognize_bodies, uploaded, deleted, authorizations;
  int operations = 0;
  int polls = 0;

  // The caller holds mutex; names come out as "bucket/object", e.g. "audio/clip.wav".
  std::set<std::string> all_objects() const {
    std::set<std::string> out;
    for (const auto& [name, bucket] : buckets)
      for (const auto& [object, data] : bucket.objects) out.insert(name + "/" + object);
    return out;
  }
};

namespace {

// Builds Google's envelope {"error":{"code","message","status","errors"}}. An empty grpc_status or
// reason leaves that field out, so callers choose between the status style and the reason style.
// The message is a fixed placeholder.
void error_reply(httplib::Response& res, int status, const std::string& grpc_status, const std::string& reason) {
  json error{{"code", status}, {"message", "provider text that must not surface"}};
  if (!grpc_status.empty()) error["status"] = grpc_status;
  if (!reason.empty()) error["errors"] = json::array({{{"reason", reason}, {"message", "detail"}}});
  res.status = status;
  res.set_content(json{{"error", error}}.dump(), "application/json; charset=UTF-8");
}

}  // namespace

FakeGoogleCloud::FakeGoogleCloud() : state_(std::make_shared<State>()) {
  // The handlers capture this copy of the shared State, keeping it alive for as long as they
  // exist.
  auto state = state_;
  server_ = std::make_unique<HttpServer>([this, state](httplib::Server& s) {
    auto authorised = [state](const httplib::Request& req, httplib::Response& res) {
      std::string auth = req.get_header_value("Authorization");
      {
        std::lock_guard lock(state->mutex);
        state->authorizations.push_back(auth);
      }
      // rfind at position 0 is a prefix test: "Bearer tok-1" passes, while "Bearer abc" or a
      // missing header gets 401.
      if (auth.rfind("Bearer tok-", 0) != 0) {
        error_reply(res, 401, "UNAUTHENTICATED", "required");
        return false;
      }
      return true;
    };

    s.Post("/upload/storage/v1/b/([^/]+)/o", [this, state, authorised](const httplib::Request& req,
                                                                      httplib::Response& res) {
      if (!authorised(req, res)) return;
      // The status override applies after authorisation and before any parameter check, so it
      // answers even malformed uploads.
      if (upload_status != 0) return error_reply(res, upload_status, "", "failed");
      std::string bucket = req.matches[1];
      std::string name = req.get_param_value("name");
      // Only media uploads with a non-empty name are accepted. A repeated name overwrites the
      // stored object and is appended to uploaded again.
      if (req.get_param_value("uploadType") != "media" || name.empty()) {
        return error_reply(res, 400, "", "invalid");
      }
      std::lock_guard lock(state->mutex);
      auto it = state->buckets.find(bucket);
      if (it == state->buckets.end()) return error_reply(res, 404, "", "notFound");
      if (!it->second.writable) {
        return it->second.permission_denied ? error_reply(res, 403, "PERMISSION_DENIED", "")
                                            : error_reply(res, 403, "", "forbidden");
      }
      it->second.objects[name] = req.body;
      state->uploaded.push_back(name);
      res.set_content(json{{"kind", "storage#object"}, {"bucket", bucket}, {"name", name},
                           {"size", std::to_string(req.body.size())}}
                          .dump(),
                      "application/json");
    });

    s.Delete("/storage/v1/b/([^/]+)/o/(.+)", [this, state, authorised](const httplib::Request& req,
                                                                      httplib::Response& res) {
      if (!authorised(req, res)) return;
      if (delete_status != 0) return error_reply(res, delete_status, "", "failed");
      std::lock_guard lock(state->mutex);
      auto it = state->buckets.find(req.matches[1]);
      // A missing bucket and a missing object both answer 404.
      if (it == state->buckets.end() || it->second.objects.erase(req.matches[2]) == 0) {
        return error_reply(res, 404, "", "notFound");
      }
      state->deleted.push_back(req.matches[2]);
      // A successful delete answers 204 with no body.
      res.status = 204;
    });

    s.Post("/v1/speech:longrunningrecognize", [this, state, authorised](const httplib::Request& req,
                                                                       httplib::Response& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(state->mutex);
      // Body and object snapshot are recorded before the status override and validation, so failed
      // calls still show what was sent and what was stored.
      state->recognize_bodies.push_back(req.body);
      state->objects_at_recognize.push_back(state->all_objects());
      if (recognize_status != 0) return error_reply(res, recognize_status, recognize_grpc_status, "");
      // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
      // gets 400.
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("config") || !body.contains("audio")) {
        return error_reply(res, 400, "INVALID_ARGUMENT", "");
      }
      // The first accepted call is named "1", the second "2"; rejected calls consume no number.
      res.set_content(json{{"name", std::to_string(++state->operations)}}.dump(), "application/json");
    });

    s.Get("/v1/operations/(.+)", [this, state, authorised](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      std::string name = req.matches[1];
      {
        std::lock_guard lock(state->mutex);
        // Every poll is counted, including polls answered 404.
        ++state->polls;
        // After two recognitions, polling "3" answers 404.
        if (name.empty() || std::stoi(name) > state->operations) return error_reply(res, 404, "NOT_FOUND", "");
      }
      // The mutex is already released, so other handlers keep working while this request blocks
      // until the server starts stopping or the stall limit passes.
      if (operation_mode == "stall") {
        server_->stall();
        return;
      }
      // Without "done" the operation reads as pending at 50% progress; a mode other than "done",
      // "stall" or "error:…" behaves as "pending".
      json op{{"name", name}, {"metadata", {{"progressPercent", 50}}}};
      if (operation_mode == "done") {
        op["done"] = true;
        op["response"] = {{"@type", "type.googleapis.com/google.cloud.speech.v1.LongRunningRecognizeResponse"},
                          {"results", json::parse(results)},
                          {"totalBilledTime", "15s"}};
      } else if (operation_mode.rfind("error:", 0) == 0) {
        op["done"] = true;
        // "error:7" gives code 7, read from the text after the six-character "error:" prefix.
        op["error"] = {{"code", std::stoi(operation_mode.substr(6))}, {"message", "provider text"}};
      }
      res.set_content(op.dump(), "application/json");
    });
  });
}

// The server is stopped and joined first, so no handler still reads this object's fields.
FakeGoogleCloud::~FakeGoogleCloud() { server_.reset(); }

void FakeGoogleCloud::add_bucket(const std::string& name, bool writable, bool permission_denied) {
  std::lock_guard lock(state_->mutex);
  // operator[] creates the bucket when absent; otherwise only its flags change and its objects
  // stay.
  auto& bucket = state_->buckets[name];
  bucket.writable = writable;
  bucket.permission_denied = permission_denied;
}

// An unknown bucket gives an empty set.
std::set<std::string> FakeGoogleCloud::objects(const std::string& bucket) const {
  std::lock_guard lock(state_->mutex);
  std::set<std::string> out;
  if (auto it = state_->buckets.find(bucket); it != state_->buckets.end())
    for (const auto& [name, data] : it->second.objects) out.insert(name);
  return out;
}

// Each getter returns a copy taken under the mutex.
#define VEXO_FAKE_GETTER(TYPE, NAME, FIELD)    \
  TYPE FakeGoogleCloud::NAME() const {         \
    std::lock_guard lock(state_->mutex);       \
    return state_->FIELD;                      \
  }
VEXO_FAKE_GETTER(std::vector<std::set<std::string>>, objects_at_recognize, objects_at_recognize)
VEXO_FAKE_GETTER(std::vector<std::string>, recognize_bodies, recognize_bodies)
VEXO_FAKE_GETTER(std::vector<std::string>, uploaded_names, uploaded)
VEXO_FAKE_GETTER(std::vector<std::string>, deleted_names, deleted)
VEXO_FAKE_GETTER(std::vector<std::string>, authorizations, authorizations)
VEXO_FAKE_GETTER(int, operation_polls, polls)
#undef VEXO_FAKE_GETTER

}  // namespace vexo::testing
