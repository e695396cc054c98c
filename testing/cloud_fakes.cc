/*
 * Implements loopback test doubles: an environment override that restores earlier values, a
 * temporary folder that removes itself, an S3 server for path-style object reads and writes, and a
 * Google token endpoint that checks RS256-signed jwt-bearer assertions. Each HTTP fake registers
 * its routes inside the HttpServer constructor callback. Handlers share a mutex-guarded state with
 * the test's accessor methods, so a test can inspect recorded requests and stored objects while
 * the server thread runs. FakeS3 applies its checks in a fixed order on every request.
 * FakeGoogleAuth reads mode and expires_in on each token request.
 */
#include "testing/cloud_fakes.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/aws_sigv4.h"

namespace vexo::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// ------------------------------------------------------------ environment --

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
  // Each name's current value is saved before it is changed. A name listed twice is saved twice,
  // and the second save holds the value the first entry set.
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
}

ScopedEnv::~ScopedEnv() {
  // Restoring in reverse makes the earliest saved value win for a repeated name: with
  // {{"A","1"},{"A","2"}} and A unset before, the later entry is put back to "1" first, then the
  // earlier entry unsets A.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexo_test_XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place with a unique suffix and creates the folder with
  // owner-only access. Failure throws, so a constructed TempDir always has a real folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are ignored so the destructor never throws. Owner permissions are added back on the top
  // folder first, so a test that took them away does not stop remove_all from listing and deleting
  // the contents.
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string file = path_ + "/" + name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement. An
  // open or write failure is not reported, and the path is still returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

// ------------------------------------------------------------------- S3 ----

struct FakeS3::State {
  mutable std::mutex mutex;
  std::map<std::string, std::string> objects;  // "<bucket>/<key>"
  // Only PutObject fills this map. put() stores bytes without touching it, so an object later
  // replaced through put() keeps the headers of its last PutObject.
  std::map<std::string, std::map<std::string, std::string>> object_headers;
  Rule rule;
  std::string required_region;
  // Every GET or HEAD is appended here before any check runs, so refused requests are recorded
  // too.
  std::vector<Seen> seen;
};

namespace {

void s3_error(httplib::Response& res, int status, const std::string& code) {
  res.status = status;
  // A code of "-" sets only the status and leaves the body empty, which is what keys of the form
  // "error/-/<status>" rely on.
  if (code == "-") return;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
                      "</Code><Message>Details that quote AKIDGOOD and the request</Message>"
                      "<RequestId>4442587FB7D0A2F9</RequestId></Error>",
                  "application/xml");
}

}  // namespace

FakeS3::FakeS3() : state_(std::make_shared<State>()) {
  // Handlers hold their own copy of the shared State, so it stays alive while the server thread
  // finishes. They also capture this so they can call server_->stall.
  server_ = std::make_unique<HttpServer>([state = state_, this](httplib::Server& s) {
    s.Get(R"(/([^/]+)/(.*))", [state, this](const httplib::Request& req, httplib::Response& res) {
      // verify_sigv4 looks up secrets by access key id through this callback. An id the callback
      // does not know gives an unknown-key result, which is answered with InvalidAccessKeyId.
      auto check = verify_sigv4(req, [](std::string_view id) -> std::optional<std::string> {
        if (id == "AKIDGOOD") return "good/secret";
        if (id == "AKIDOTHER") return "other/secret";
        return std::nullopt;
      });
      Seen seen{check.access_key_id, req.get_header_value("x-amz-security-token"), check.region,
                req.path};
      Rule rule;
      std::string required_region;
      {
        std::lock_guard lock(state->mutex);
        state->seen.push_back(seen);
        // The rule and region are copied under the lock and used after it is released, so a rule
        // that calls set_rule or seen() does not deadlock on the mutex.
        rule = state->rule;
        required_region = state->required_region;
      }
      const std::string bucket = req.matches[1], key = req.matches[2];
      // Checks run in this order: the stall key, region, signature, rule, scripted error keys,
      // then the lookup. So a badly signed request still stalls, and a wrong region gets 400
      // before the signature is judged.
      if (key == "stall") return server_->stall(5s);
      if (!required_region.empty() && check.region != required_region) {
        res.set_header("x-amz-bucket-region", required_region);
        return s3_error(res, 400, "AuthorizationHeaderMalformed");
      }
      if (!check.valid) {
        return s3_error(res, 403, check.error == "unknown access key" ? "InvalidAccessKeyId"
                                                                       : "SignatureDoesNotMatch");
      }
      if (rule) {
        if (std::string code = rule(seen); !code.empty()) return s3_error(res, 403, code);
      }
      if (key.rfind("error/", 0) == 0) {
        auto slash = key.find('/', 6);
        // For key "error/SlowDown/503", slash points past "SlowDown", which gives code "SlowDown"
        // and status 503. Without a second slash the status text is the whole key, and std::stoi
        // throws.
        return s3_error(res, std::stoi(key.substr(slash + 1)), key.substr(6, slash - 6));
      }
      // The lock is taken again for the lookup and held while the stored bytes are copied into the
      // response.
      std::lock_guard lock(state->mutex);
      auto it = state->objects.find(bucket + "/" + key);
      if (it == state->objects.end()) return s3_error(res, 404, "NoSuchKey");
      res.set_content(it->second, "application/octet-stream");
    });
    // PutObject, signature checked the same way; it keeps its Content-Type
    // and x-amz-meta-* headers with the object. (httplib answers HEAD with
    // the GET handler above, without the body: HeadObject.)
    auto signed_ok = [](const httplib::Request& req) {
      // Writes accept only one access key id. The second key that reads accept is answered with
      // SignatureDoesNotMatch here.
      return verify_sigv4(req, [](std::string_view id) -> std::optional<std::string> {
               if (id == "AKIDGOOD") return "good/secret";
               return std::nullopt;
             }).valid;
    };
    s.Put(R"(/([^/]+)/(.*))", [state, signed_ok](const httplib::Request& req, httplib::Response& res) {
      if (!signed_ok(req)) return s3_error(res, 403, "SignatureDoesNotMatch");
      std::map<std::string, std::string> headers;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // Names are lower-cased so object_headers can be queried with lower-case names, whatever
        // case the client sent.
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "content-type" || lower.rfind("x-amz-meta-", 0) == 0) headers[lower] = value;
      }
      std::lock_guard lock(state->mutex);
      const std::string id = std::string(req.matches[1]) + "/" + std::string(req.matches[2]);
      // A second PutObject to the same bucket and key replaces both the bytes and the whole header
      // map.
      state->objects[id] = req.body;
      state->object_headers[id] = std::move(headers);
      res.status = 200;
    });
  });
}

std::optional<std::string> FakeS3::object(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->objects.find(bucket + "/" + key);
  if (it == state_->objects.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> FakeS3::object_headers(const std::string& bucket,
                                                          const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->object_headers.find(bucket + "/" + key);
  return it == state_->object_headers.end() ? std::map<std::string, std::string>{} : it->second;
}

// Members are destroyed in reverse order, so server_ stops before state_ is released. Handlers
// also keep State alive through their own shared pointers.
FakeS3::~FakeS3() = default;

void FakeS3::put(const std::string& bucket, const std::string& key, std::string data) {
  std::lock_guard lock(state_->mutex);
  state_->objects[bucket + "/" + key] = std::move(data);
}

void FakeS3::set_rule(Rule rule) {
  std::lock_guard lock(state_->mutex);
  state_->rule = std::move(rule);
}

void FakeS3::require_region(std::string region) {
  std::lock_guard lock(state_->mutex);
  state_->required_region = std::move(region);
}

std::vector<FakeS3::Seen> FakeS3::seen() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

// --------------------------------------------------------------- Google ----

struct FakeGoogleAuth::Key {
  // Each fake makes a fresh 2048-bit RSA key. pem is its unencrypted PEM private key, written
  // through a memory BIO and copied out before the BIO is freed.
  Key() : pkey(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
  }
  bool verify(std::string_view input, std::string_view signature) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Checks a SHA-256 RSA signature with the key's public half, as RS256 requires. A failure in
    // either init or verify gives false.
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                            input.size()) == 1;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey;
  std::string pem;
};

namespace {

// For "YQ", pad is 2. EVP_DecodeBlock turns "YQ==" into 3 bytes, counting zero bytes for the
// padding, and shrinking by pad leaves the single real byte. A decode error gives an empty string.
std::string base64url_decode(std::string_view in) {
  std::string b64(in);
  for (auto& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  const std::size_t pad = (4 - b64.size() % 4) % 4;
  b64.append(pad, '=');
  std::string out(b64.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

FakeGoogleAuth::FakeGoogleAuth() : key_(std::make_unique<Key>()) {
  server_ = std::make_unique<HttpServer>([this](httplib::Server& s) {
    s.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before any check, so stalled, refused and rejected requests all raise requests,
      // and the n in tok-<n> counts them too.
      ++requests;
      if (mode == "stall") return server_->stall(5s);
      std::string error;
      std::string jwt = req.get_param_value("assertion");
      // The assertion is split at its first and last dots. Fewer than two dots fails the shape
      // check, and any extra dots stay inside the claims part.
      auto d1 = jwt.find('.'), d2 = jwt.rfind('.');
      if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
        error = "grant type";
      } else if (d1 == std::string::npos || d1 == d2) {
        error = "shape";
      } else if (!key_->verify(jwt.substr(0, d2), base64url_decode(jwt.substr(d2 + 1)))) {
        error = "signature";
      } else {
        // Parsing without exceptions turns bad JSON into a discarded value, which then fails the
        // header or claims comparison.
        json header = json::parse(base64url_decode(jwt.substr(0, d1)), nullptr, false);
        json claims = json::parse(base64url_decode(jwt.substr(d1 + 1, d2 - d1 - 1)), nullptr, false);
        // The header must hold exactly these three members with these values. An extra member or a
        // different key id fails.
        if (header != json{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kKeyId}}) {
          error = "header";
        } else if (!claims.is_object() || claims.value("iss", "") != kClientEmail ||
                   claims.value("aud", "") != token_uri() || !claims["iat"].is_number() ||
                   claims.value("exp", 0L) - claims.value("iat", 0L) != 3600) {
          error = "claims";
        } else {
          std::lock_guard lock(mutex_);
          // The scope is recorded for every verified assertion, including in refuse mode.
          last_scope_ = claims.value("scope", "");
        }
      }
      // Refuse mode gives the same 400 body as a failed check, but with an empty
      // error_description.
      if (!error.empty() || mode == "refuse") {
        res.status = 400;
        return res.set_content(json{{"error", "invalid_grant"}, {"error_description", error}}.dump(),
                               "application/json");
      }
      if (mode == "no-token") return res.set_content(R"({"token_type":"Bearer"})", "application/json");
      res.set_content(json{{"access_token", "tok-" + std::to_string(requests.load())},
                           {"expires_in", expires_in},
                           {"token_type", "Bearer"}}
                          .dump(),
                      "application/json");
    });
  });
}

// server_ is reset first, so no handler runs while key_, mutex_ or last_scope_ are being
// destroyed.
FakeGoogleAuth::~FakeGoogleAuth() { server_.reset(); }

const std::string& FakeGoogleAuth::private_key_pem() const { return key_->pem; }

std::string FakeGoogleAuth::write_key_file(const TempDir& dir, const std::string& name) const {
  // These fields match what the handler checks: client_email must be the iss claim, token_uri the
  // aud claim, and private_key_id the header's kid.
  return dir.write(name, json{{"type", "service_account"},
                              {"client_email", kClientEmail},
                              {"private_key", key_->pem},
                              {"private_key_id", kKeyId},
                              {"token_uri", token_uri()}}
                             .dump());
}

std::string FakeGoogleAuth::last_scope() const {
  std::lock_guard lock(mutex_);
  return last_scope_;
}

}  // namespace vexo::testing
