// Loopback fakes of the cloud services that tests talk to, speaking the real
// wire formats, plus the scoped environment and temporary folder they need.
//
//   vexo::testing::FakeS3 s3;                 // path-style GetObject, SigV4 checked
//   s3.put("media-bucket", "cat.png", png);
//   client_options.endpoint = s3.endpoint();
//
//   vexo::testing::FakeGoogleAuth google;     // jwt-bearer token endpoint
//   std::string key_file = google.write_key_file(dir);  // its token_uri points here
//
//   vexo::testing::ScopedEnv env({{"AWS_PROFILE", "work"}, {"AWS_REGION", nullptr}});
#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/http_server.h"

namespace vexo::testing {

// Sets (or, for a null value, unsets) environment variables; restores them.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to path()/name and returns that path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// S3 GetObject, path-style (GET /<bucket>/<key>), with signatures checked for
// the keys AKIDGOOD ("good/secret") and AKIDOTHER ("other/secret"); PutObject
// and HeadObject for AKIDGOOD.
// Error replies carry S3's XML error document. A key "stall" hangs; a key
// "error/<Code>/<status>" answers that error ("-" as code: no document).
class FakeS3 {
 public:
  struct Seen {
    std::string access_key_id, session_token, region, path;
  };
  // Returns an S3 error code to refuse a correctly signed request with (403),
  // or "" to serve it.
  using Rule = std::function<std::string(const Seen&)>;

  FakeS3();
  ~FakeS3();
  void put(const std::string& bucket, const std::string& key, std::string data);
  void set_rule(Rule rule);
  // Requests signed for another region get 400 AuthorizationHeaderMalformed
  // naming this one in x-amz-bucket-region.
  void require_region(std::string region);
  std::vector<Seen> seen() const;
  // An object stored by put() or a PutObject, and the Content-Type and
  // x-amz-meta-* headers (lower-case names) its PutObject carried.
  std::optional<std::string> object(const std::string& bucket, const std::string& key) const;
  std::map<std::string, std::string> object_headers(const std::string& bucket, const std::string& key) const;
  std::string endpoint() const { return server_->base_url(); }
  HttpServer& server() { return *server_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
};

// A Google OAuth token endpoint (POST /token, grant type jwt-bearer) that
// verifies the assertion's RS256 signature with the public half of a key made
// for the test, and its header and claims. Tokens are "tok-<n>".
class FakeGoogleAuth {
 public:
  static constexpr const char* kClientEmail = "svc@project.iam.gserviceaccount.com";
  static constexpr const char* kKeyId = "key-1";

  FakeGoogleAuth();
  ~FakeGoogleAuth();
  std::string token_uri() const { return server_->base_url() + "/token"; }
  // A service-account key file whose token_uri is this endpoint.
  std::string write_key_file(const TempDir& dir, const std::string& name = "key.json") const;
  const std::string& private_key_pem() const;

  std::atomic<int> requests{0};
  // "" serves tokens; "refuse" answers 400 invalid_grant; "no-token" answers
  // 200 without a token; "stall" hangs.
  std::string mode;
  long expires_in = 3600;
  // The "scope" claim of the last verified assertion.
  std::string last_scope() const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  mutable std::mutex mutex_;
  std::string last_scope_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace vexo::testing
