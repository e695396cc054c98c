// FakeSnowflake: a loopback fake of Snowflake's REST protocol (login, queries
// with polling and token renewal, result chunks, PUT replies, close) and of
// the stage storage behind it (S3 PutObject with SigV4 checked, GCS presigned
// uploads), which decrypts what it receives with the stage's master key and
// checks the digest, the way the service reads it back.
//
//   vexo::testing::FakeSnowflake sf;
//   vexo::Map config{{"account", "acme"}, {"user", "ann"}, {"password", "pw"},
//                    {"host", "127.0.0.1"}, {"port", sf.port()}, {"protocol", "http"},
//                    {"stage_endpoint", sf.s3_endpoint()}};
//
// Statements it understands: CREATE OR REPLACE TEMP STAGE <name> ...,
// PUT 'file://<path>' @<stage>[/dir] ..., REMOVE @<stage>/<file>,
// SELECT AI_TRANSCRIBE(TO_FILE(?) ...) (the bound stage path must name an
// uploaded file), SELECT CHUNKED (a rowset plus one gzip chunk), SELECT ARROW
// (an Arrow result), and anything else through `on_query`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/http_server.h"

namespace vexo::testing {

class FakeSnowflake {
 public:
  static constexpr const char* kAccount = "ACME";
  static constexpr const char* kUser = "ANN";
  static constexpr const char* kPassword = "pw-secret";
  static constexpr const char* kOAuthToken = "oauth-token-secret";
  static constexpr const char* kPat = "pat-token-secret";
  static constexpr const char* kKeyPassphrase = "key-pass";

  struct Login {
    std::string authenticator;  // "" for password logins
    std::string login_name;
    std::string database, schema, warehouse, role;  // query parameters
  };
  struct Query {
    std::string sql;
    std::string bindings_json;  // the "bindings" object as sent ("" when none)
    long sequence_id = 0;
    std::string request_id;
  };
  struct StageFile {
    std::string bytes;  // decrypted (empty when keep_bytes is false)
    std::uint64_t size = 0;
    bool encrypted = false;
    bool digest_ok = false;
    std::map<std::string, std::string> metadata;  // x-amz-meta-* / x-goog-meta-*
  };

  FakeSnowflake();
  ~FakeSnowflake();

  int port() const { return server_->port(); }
  std::string base_url() const { return server_->base_url(); }
  // Stage storage base URLs for the "stage_endpoint" parameter.
  std::string s3_endpoint() const { return base_url() + "/s3"; }
  std::string gcs_endpoint() const { return base_url() + "/gcs"; }
  // The private key registered for ANN, as PKCS#8 PEM encrypted with
  // kKeyPassphrase, and unencrypted.
  std::string private_key_pem(bool encrypted) const;

  // ----- knobs (set before the requests they affect) -----
  std::string stage_type = "S3";     // "S3", "GCS", "AZURE", "LOCAL_FS"
  bool client_side_encryption = true;  // material sent and required
  bool keep_bytes = true;            // keep decrypted stage files in memory
  bool require_signature = true;     // false: S3 PUTs need no SigV4 (plain curl -T)
  std::atomic<int> running_polls{0};   // the next query answers 333333 this many times
  std::atomic<bool> never_finish{false};  // every query keeps running (333333)
  std::atomic<int> server_errors{0};   // the next requests answer HTTP 503 (logins, queries, result polls)
  std::atomic<int> renewal_errors{0};  // the next token renewals answer HTTP 503
  std::atomic<int> stage_expired_tokens{0};  // the next S3 uploads answer 400 ExpiredToken
  // A transcription reply (the cell's JSON text) for SELECT AI_TRANSCRIBE.
  std::string transcript_json = R"({"audio_duration": 1.5, "segments": [{"start": 0.0, "end": 1.5, "text": "hello"}]})";
  // Other statements: the reply's "data" object as JSON text, or nullopt
  // for a plain one-row result.
  std::function<std::optional<std::string>(const Query&)> on_query;
  // Queries it holds true for keep running (333333), as never_finish makes
  // every query do.
  std::function<bool(const Query&)> keeps_running;
  // A JSON text sent instead of the fake's own reply to a request for `path`
  // (login, token renewal, close, queries and their result polls); nullopt
  // keeps the fake's reply. For replies of the wrong shape.
  std::function<std::optional<std::string>(const std::string& path)> replace_reply;

  // Runs once a stage upload is stored ("<stage>/<file>"), before the upload
  // is answered: a test holds the upload there until it has done its part.
  std::function<void(const std::string& name)> on_stage_upload;

  // The next result polls find the session token expired (390112), this
  // many times; the renewed token is good again.
  std::atomic<int> expire_on_polls{0};
  // Requests whose path it holds true for ("/session/v1/login-request",
  // "/queries/v1/query-request", "/queries/<id>/result", "/s3/...", ...) are
  // held before they are answered, until release_stalled() or the fake's
  // end; wait_for_stalled() tells when one is held.
  std::function<bool(const std::string& path)> stalls;
  void release_stalled();
  // Waits (up to `limit`) until `count` requests in all have been held.
  bool wait_for_stalled(int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  // Marks the current session token expired: the next query gets 390112.
  void expire_session_token();

  // ----- what it saw -----
  std::vector<Login> logins() const;
  std::vector<Query> queries() const;
  std::vector<std::string> aborted() const;  // request ids of abort-requests
  // The request id of every query request received, answered or not (each
  // retry repeats its statement's id).
  std::vector<std::string> query_request_ids() const;
  int renewals() const;
  int closes() const;
  std::set<std::string> stages() const;
  // Files on stages, keyed "<stage>/<file>".
  std::map<std::string, StageFile> stage_files() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vexo::testing
