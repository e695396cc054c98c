#include "testing/snowflake_fakes.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "support/jwt/jwt.h"
#include "testing/aws_sigv4.h"

namespace vexo::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Stage credentials that PUT hands out and the S3 upload route demands back; the bucket also
// appears in the stage location and must match the S3 path.
constexpr const char* kStageKeyId = "AKIDSTAGE";
constexpr const char* kStageSecret = "stage/secret";
constexpr const char* kStageToken = "stage-session-token";
constexpr const char* kBucket = "sfc-stage-bucket";

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP_EncodeBlock writes a terminating NUL, hence the extra byte; 32 raw bytes give 44 characters.
std::string b64(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string sha256(const std::string& data) {
  unsigned char d[32];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

// A window of 16 + MAX_WBITS selects the gzip wrapper; the 64 spare bytes above compressBound
// leave room for its header and trailer, so a single Z_FINISH call finishes the stream.
std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Wraps data in the service's reply envelope; an empty code is sent as JSON null.
json envelope(json data, bool success = true, const std::string& code = "", const std::string& message = "") {
  json e = {{"data", std::move(data)}, {"success", success}, {"message", message}};
  e["code"] = code.empty() ? json(nullptr) : json(code);
  return e;
}

void reply(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

// Takes the token from an Authorization header of the form Snowflake Token="..." by cutting the
// prefix and the final character; any other header gives an empty string, which matches no live
// token.
std::string token_of(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  const std::string prefix = "Snowflake Token=\"";
  if (auth.rfind(prefix, 0) != 0 || auth.size() < prefix.size() + 1) return {};
  return auth.substr(prefix.size(), auth.size() - prefix.size() - 1);
}

// Returns the text after the first `open` up to the next `close`, or empty when either is absent;
// PUT uses it to read the quoted local path.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto a = s.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

}  // namespace

// The fake's whole mutable state, kept in a shared_ptr so that each handler captures its own
// reference to it.
struct FakeSnowflake::State {
  mutable std::mutex mutex;
  KeyPtr key{EVP_RSA_gen(2048), &EVP_PKEY_free};
  // Base64 of the SHA-256 of the DER public key; a JWT's iss claim must end with it.
  std::string fingerprint;
  std::string master_key;  // the stage's query-stage master key (raw)
  int token_counter = 0;
  std::string token, master_token = "mt-master-secret";
  // Tokens marked expired stay rejected; only a newly issued token gets past the checks.
  std::set<std::string> expired_tokens;
  std::vector<Login> logins;
  std::vector<Query> queries;
  std::vector<std::string> aborted;
  std::vector<std::string> query_request_ids;
  // Requests held by `stalls` until released.
  mutable std::condition_variable stall_changed;
  // Counts every request that entered hold and is never decremented, so wait_for_stalled sees the
  // running total.
  int stalled = 0;
  bool stalls_released = false;
  int renewals = 0, closes = 0;
  std::set<std::string> stages;
  std::map<std::string, StageFile> files;
  // Objects by storage key ("<stage>/<file>" after the bucket prefix).
  std::map<std::string, json> running;  // query id -> final envelope
  std::set<std::string> kept_running;    // query ids that never finish
  int query_counter = 0;

  std::string new_token() { return "st-" + std::to_string(++token_counter) + "-secret"; }

  // Checks an RS256 JWT against the fake's own key: the signature covers everything before the
  // last dot, and the claims sit between the first and the last dot. On failure `why` names the
  // first check that failed and the result is false.
  bool verify_jwt(const std::string& jwt_text, std::string& why) const {
    auto d1 = jwt_text.find('.'), d2 = jwt_text.rfind('.');
    // A token with only one dot has no separate signature.
    if (d1 == std::string::npos || d1 == d2) return why = "malformed", false;
    const std::string input = jwt_text.substr(0, d2);
    const std::string signature = vexo::jwt::base64_decode(jwt_text.substr(d2 + 1));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
      return why = "signature", false;
    }
    // Parsing without exceptions yields a discarded value for bad JSON, which the is_object check
    // below rejects.
    json claims = json::parse(vexo::jwt::base64_decode(jwt_text.substr(d1 + 1, d2 - d1 - 1)), nullptr, false);
    const std::string qualified = std::string(kAccount) + "." + kUser;
    const long now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    if (!claims.is_object() || claims.value("iss", "") != qualified + ".SHA256:" + fingerprint) return why = "iss", false;
    if (claims.value("sub", "") != qualified) return why = "sub", false;
    const long exp = claims.value("exp", 0L);
    // Expiry must lie between now and one hour ahead, so both stale and overly long-lived tokens
    // fail.
    if (exp < now || exp > now + 3600) return why = "exp", false;
    return true;
  }
};

// Registers every route on construction; the handlers capture both `this`, for the public knobs
// and hooks, and the shared state.
FakeSnowflake::FakeSnowflake() : state_(std::make_shared<State>()) {
  {
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(state_->key.get(), &der);
    state_->fingerprint = b64(sha256(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(n))));
    OPENSSL_free(der);
    // Sixteen random bytes form the AES-128 master key that receive uses to unwrap each uploaded
    // file's key.
    state_->master_key.resize(16);
    RAND_bytes(reinterpret_cast<unsigned char*>(state_->master_key.data()), 16);
  }
  server_ = std::make_unique<HttpServer>([this, state = state_](httplib::Server& s) {
    // Sends the test's replacement of the reply; true when it did.
    auto replaced = [this](const httplib::Request& req, httplib::Response& res) {
      auto hook = replace_reply;
      if (!hook) return false;
      std::optional<std::string> body = hook(req.path);
      if (body) res.set_content(*body, "application/json");
      return body.has_value();
    };
    // Holds a request the test stalls until it releases them.
    auto hold = [this, state](const httplib::Request& req) {
      // Each waiting request counts itself and wakes wait_for_stalled. Once release_stalled has
      // run, later held requests still count but pass at once, since stalls_released is never
      // reset.
      auto hook = stalls;
      if (!hook || !hook(req.path)) return;
      std::unique_lock lock(state->mutex);
      ++state->stalled;
      state->stall_changed.notify_all();
      state->stall_changed.wait(lock, [&] { return state->stalls_released; });
    };
    // Answers 503 while server_errors lasts; true when it did.
    auto unavailable = [this](httplib::Response& res) {
      if (server_errors.load() > 0) {
        --server_errors;
        res.status = 503;
        return true;
      }
      return false;
    };

    // The login is recorded before it is checked, so failed attempts also appear in logins().
    s.Post("/session/v1/login-request", [=](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      if (unavailable(res) || replaced(req, res)) return;
      json body = json::parse(req.body, nullptr, false);
      const json data = body.is_object() && body.contains("data") ? body["data"] : json::object();
      Login login{data.value("AUTHENTICATOR", ""), data.value("LOGIN_NAME", ""), req.get_param_value("databaseName"),
                  req.get_param_value("schemaName"), req.get_param_value("warehouse"),
                  req.get_param_value("roleName")};
      std::lock_guard lock(state->mutex);
      state->logins.push_back(login);
      // The account name, a client app id and the request_guid and requestId parameters are
      // required before any authenticator is looked at.
      bool ok = data.value("ACCOUNT_NAME", "") == kAccount && !data.value("CLIENT_APP_ID", "").empty() &&
                !req.get_param_value("request_guid").empty() && !req.get_param_value("requestId").empty();
      std::string why;
      // An empty authenticator means a password login against the expected user name and
      // kPassword; an unknown authenticator always fails.
      if (ok && login.authenticator.empty()) {
        ok = login.login_name == "ann" && data.value("PASSWORD", "") == kPassword;
      } else if (ok && login.authenticator == "SNOWFLAKE_JWT") {
        ok = state->verify_jwt(data.value("TOKEN", ""), why);
      } else if (ok && login.authenticator == "OAUTH") {
        ok = data.value("TOKEN", "") == kOAuthToken;
      } else if (ok && login.authenticator == "PROGRAMMATIC_ACCESS_TOKEN") {
        ok = data.value("TOKEN", "") == kPat;
      } else {
        ok = false;
      }
      if (!ok) {
        // Only the JWT path fills `why`, which is appended to the standard bad-credentials
        // message.
        return reply(res, envelope(nullptr, false, "390100",
                                   "Incorrect username or password was specified. " + why));
      }
      // Each login issues a new session token, so tokens from an earlier session stop matching.
      state->token = state->new_token();
      reply(res, envelope({{"token", state->token},
                           {"validityInSeconds", 3600},
                           {"masterToken", state->master_token},
                           {"masterValidityInSeconds", 14400},
                           {"sessionId", 4242},
                           {"parameters", json::array()},
                           {"sessionInfo", {{"databaseName", login.database}}}}));
    });

    s.Post("/session/token-request", [=, this](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      // Renewal failures are counted separately and are checked before the replacement hook.
      if (renewal_errors.load() > 0) {
        --renewal_errors;
        res.status = 503;
        return;
      }
      if (replaced(req, res)) return;
      json body = json::parse(req.body, nullptr, false);
      std::lock_guard lock(state->mutex);
      // Renewal needs the master token in the Authorization header and the current session token
      // as oldSessionToken; afterwards that old token no longer matches anything.
      if (token_of(req) != state->master_token || !body.is_object() ||
          body.value("requestType", "") != "RENEW" || body.value("oldSessionToken", "") != state->token) {
        return reply(res, envelope(nullptr, false, "390114", "Master token invalid"));
      }
      ++state->renewals;
      state->token = state->new_token();
      reply(res, envelope({{"sessionToken", state->token}, {"validityInSecondsST", 3600},
                           {"masterToken", state->master_token}, {"validityInSecondsMT", 14400}}));
    });

    s.Post("/session", [=](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      if (replaced(req, res)) return;
      std::lock_guard lock(state->mutex);
      // Closing needs delete=true and the current token. Clearing the token makes later queries
      // fail with 390112, because their token either is empty or differs from the cleared one.
      if (req.get_param_value("delete") != "true" || token_of(req) != state->token) {
        return reply(res, envelope(nullptr, false, "390111", "Session no longer exists"));
      }
      ++state->closes;
      state->token.clear();
      reply(res, envelope(nullptr));
    });

    s.Post("/queries/v1/abort-request", [=](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      json body = json::parse(req.body, nullptr, false);
      std::lock_guard lock(state->mutex);
      // Abort requests are recorded without any token check; a body that is not a JSON object is
      // recorded as an empty id.
      state->aborted.push_back(body.is_object() ? body.value("requestId", "") : "");
      reply(res, envelope(nullptr));
    });

    s.Get(R"(/queries/([^/]+)/result)", [=, this](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      if (unavailable(res) || replaced(req, res)) return;
      std::lock_guard lock(state->mutex);
      // Each pending expiry marks the current token expired, so this very poll already fails.
      if (expire_on_polls.load() > 0) {
        --expire_on_polls;
        state->expired_tokens.insert(state->token);
      }
      if (token_of(req) != state->token || state->expired_tokens.count(state->token)) {
        return reply(res, envelope(nullptr, false, "390112", "Session token expired"));
      }
      const std::string qid = req.matches[1];
      auto it = state->running.find(qid);
      if (it == state->running.end()) return reply(res, envelope(nullptr, false, "000605", "unknown query"));
      // While a running condition holds, the poll answers 333333 with the same result URL and
      // spends one running_polls, which is shared by all queries.
      if (never_finish || state->kept_running.count(qid) || running_polls.load() > 0) {
        if (running_polls.load() > 0) --running_polls;
        return reply(res, envelope({{"queryId", qid}, {"getResultUrl", "/queries/" + qid + "/result"}}, false,
                                   "333333", "running"));
      }
      json final_reply = it->second;
      // The final envelope is handed out once; a later poll for the same id answers unknown query.
      state->running.erase(it);
      reply(res, final_reply);
    });

    s.Get(R"(/chunk/(\d+))", [=](const httplib::Request& req, httplib::Response& res) {
      hold(req);
      // The chunk download must carry the qrmk returned by SELECT CHUNKED as an SSE-C key header.
      // The body is the gzipped rows without the enclosing brackets.
      if (req.get_header_value("x-amz-server-side-encryption-customer-key") != "QRMK-secret" ||
          req.get_header_value("x-amz-server-side-encryption-customer-algorithm") != "AES256") {
        res.status = 403;
        return;
      }
      res.set_content(gzip(R"(["2", null],["3", "x"])"), "application/octet-stream");
    });

    s.Post("/queries/v1/query-request", [=, this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(state->mutex);
        // The request id is recorded before hold and the error checks, so stalled, 503'd and
        // rejected requests are listed too.
        state->query_request_ids.push_back(req.get_param_value("requestId"));
      }
      hold(req);
      if (unavailable(res) || replaced(req, res)) return;
      json body = json::parse(req.body, nullptr, false);
      Query q{body.value("sqlText", ""), body.contains("bindings") ? body["bindings"].dump() : "",
              body.value("sequenceId", 0L), req.get_param_value("requestId")};
      std::unique_lock lock(state->mutex);
      const std::string token = token_of(req);
      if (token.empty() || state->expired_tokens.count(token) || token != state->token) {
        return reply(res, envelope(nullptr, false, "390112", "Session token expired"));
      }
      // Only queries that passed the token check are recorded in queries().
      state->queries.push_back(q);
      // Query ids are 01b-1, 01b-2, ... in arrival order across the fake's lifetime.
      const std::string qid = "01b-" + std::to_string(++state->query_counter);
      const std::string& sql = q.sql;
      json data = {{"queryId", qid}, {"sqlState", "00000"}, {"queryResultFormat", "json"},
                   {"rowtype", json::array()}, {"rowset", json::array({json::array({"ok"})})}};
      json answer;
      if (sql.rfind("CREATE OR REPLACE TEMP STAGE ", 0) == 0) {
        // 29 is the length of the CREATE ... STAGE prefix; the name runs to the next space or to
        // the end, e.g. "s1" from "CREATE OR REPLACE TEMP STAGE s1".
        std::string name = sql.substr(29, sql.find(' ', 29) - 29);
        state->stages.insert(name);
        data["rowset"] = json::array({json::array({"Stage area " + name + " successfully created."})});
        answer = envelope(data);
      } else if (sql.rfind("PUT ", 0) == 0) {
        const std::string path = between(sql, "'file://", "'");
        // The target follows "' @" up to the next space: "s1/dir" gives stage s1 and directory
        // dir, so the storage prefix becomes acme/s1/dir/.
        std::string target = sql.substr(sql.find("' @") + 3);
        target = target.substr(0, target.find(' '));
        const std::string stage = target.substr(0, target.find('/'));
        const std::string dir = target.find('/') == std::string::npos ? "" : target.substr(target.find('/') + 1);
        if (!state->stages.count(stage)) {
          answer = envelope({{"queryId", qid}, {"sqlState", "02000"}}, false, "002003",
                            "SQL compilation error: Stage '" + stage + "' does not exist or not authorized.");
        } else {
          const std::string prefix = "acme/" + stage + "/" + (dir.empty() ? "" : dir + "/");
          const std::string file = path.substr(path.rfind('/') + 1);
          json stage_info = {{"locationType", stage_type}, {"location", std::string(kBucket) + "/" + prefix},
                             {"path", prefix}, {"region", "us-west-2"}, {"isClientSideEncrypted", client_side_encryption}};
          // GCS gets a presigned URL to this fake's /gcs route, whose upload check needs sig=ok;
          // every other stage type gets the AWS credentials the /s3 route verifies.
          if (stage_type == "GCS") {
            stage_info["creds"] = {{"GCS_ACCESS_TOKEN", "gcs-token-secret"}};
            stage_info["presignedUrl"] = base_url() + "/gcs/" + kBucket + "/" + prefix + file + "?sig=ok";
          } else {
            stage_info["creds"] = {{"AWS_KEY_ID", kStageKeyId}, {"AWS_SECRET_KEY", kStageSecret},
                                   {"AWS_TOKEN", kStageToken}};
          }
          json put = {{"command", "UPLOAD"}, {"src_locations", json::array({path})}, {"parallel", 4},
                      {"autoCompress", sql.find("AUTO_COMPRESS=TRUE") != std::string::npos},
                      {"overwrite", sql.find("OVERWRITE=TRUE") != std::string::npos},
                      {"sourceCompression", "auto_detect"}, {"stageInfo", stage_info}, {"queryId", qid}};
          // With client-side encryption the base64 master key is sent, and receive then expects
          // each upload to carry a file key wrapped with it.
          put["encryptionMaterial"] = client_side_encryption
                                          ? json{{"queryStageMasterKey", b64(state->master_key)},
                                                 {"queryId", qid}, {"smkId", 1234}}
                                          : json(nullptr);
          answer = envelope(put);
        }
      } else if (sql.rfind("REMOVE @", 0) == 0) {
        // The text after "REMOVE @" must equal a stored file's key "<stage>/<dir/file>"; a miss
        // answers with an empty rowset rather than an error.
        const std::string name = sql.substr(8);
        if (state->files.erase(name) == 0) {
          data["rowset"] = json::array();
        } else {
          data["rowset"] = json::array({json::array({name, "removed"})});
        }
        answer = envelope(data);
      } else if (sql.find("AI_TRANSCRIBE(TO_FILE(?)") != std::string::npos) {
        json bindings = body.value("bindings", json::object());
        // Binding "1" holds the staged file; a leading '@' is stripped so that it can match a
        // stored file key.
        std::string path = bindings.contains("1") ? bindings["1"].value("value", "") : "";
        if (!path.empty() && path[0] == '@') path = path.substr(1);
        if (!state->files.count(path)) {
          answer = envelope({{"queryId", qid}, {"sqlState", "22000"}}, false, "100357", "File not found on the stage");
        } else {
          data["rowtype"] = json::array({{{"name", "TRANSCRIPT"}, {"type", "variant"}}});
          data["rowset"] = json::array({json::array({transcript_json})});
          answer = envelope(data);
        }
      } else if (sql == "SELECT CHUNKED") {
        data["rowset"] = json::array({json::array({"1", "a"})});
        data["chunks"] = json::array({{{"url", base_url() + "/chunk/1"}, {"rowCount", 2}}});
        data["qrmk"] = "QRMK-secret";
        answer = envelope(data);
      } else if (sql == "SELECT ARROW") {
        data["queryResultFormat"] = "arrow";
        data["rowsetBase64"] = "QVJST1c=";
        data.erase("rowset");
        answer = envelope(data);
      } else {
        auto hook = on_query;
        // The lock is dropped around the test's hook, which can therefore call accessors such as
        // queries() that take the same mutex.
        lock.unlock();
        std::optional<std::string> custom = hook ? hook(q) : std::nullopt;
        lock.lock();
        if (custom) {
          json d = json::parse(*custom);
          // A custom reply containing "success" is already a full envelope; anything else is
          // wrapped as its data.
          answer = d.contains("success") ? d : envelope(d);
        } else {
          answer = envelope(data);
        }
      }
      auto keep = keeps_running;
      // A query the keeps_running hook picks is stored in kept_running, and its polls never
      // finish.
      const bool kept = keep && keep(q);
      if (kept) state->kept_running.insert(qid);
      // Asynchronous mode stores the final answer for polling. With running_polls = 2, this reply
      // and the first poll both say running and the second poll returns the answer.
      if (never_finish || kept || running_polls.load() > 0) {
        state->running[qid] = answer;
        if (running_polls.load() > 0) --running_polls;
        return reply(res, envelope({{"queryId", qid}, {"getResultUrl", "/queries/" + qid + "/result"}}, false,
                                   "333333", "Asynchronous execution in progress."));
      }
      reply(res, answer);
    });

    // Stage storage. The body streams in and is decrypted on the way.
    auto receive = [=, this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                       const std::string& storage_key, const std::string& meta_prefix) {
      // Metadata headers are matched case-insensitively and stored lower-case without their
      // prefix.
      std::map<std::string, std::string> metadata;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind(meta_prefix, 0) == 0) metadata[lower.substr(meta_prefix.size())] = value;
      }
      std::string wrapped, iv;
      // S3 carries the wrapped key and the IV as separate metadata; GCS nests them in an
      // encryptiondata JSON.
      if (meta_prefix == "x-amz-meta-") {
        wrapped = metadata.count("x-amz-key") ? vexo::jwt::base64_decode(metadata["x-amz-key"]) : "";
        iv = metadata.count("x-amz-iv") ? vexo::jwt::base64_decode(metadata["x-amz-iv"]) : "";
      } else if (metadata.count("encryptiondata")) {
        json e = json::parse(metadata["encryptiondata"], nullptr, false);
        if (e.is_object()) {
          wrapped = vexo::jwt::base64_decode(e["WrappedContentKey"].value("EncryptedKey", ""));
          iv = vexo::jwt::base64_decode(e.value("ContentEncryptionIV", ""));
        }
      }
      const bool encrypted = !wrapped.empty();
      // An upload with encryption metadata is only accepted while client-side encryption is on,
      // and one without it only while it is off; a mismatch answers 400.
      if (client_side_encryption != encrypted) {
        res.status = 400;
        return;
      }
      CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
      if (encrypted) {
        // Unwrap the file key with the master key (AES-ECB, PKCS#7).
        std::string file_key(wrapped.size(), '\0');
        int a = 0, b = 0;
        CipherCtx unwrap(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        EVP_DecryptInit_ex(unwrap.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(state->master_key.data()), nullptr);
        auto* fk = reinterpret_cast<unsigned char*>(file_key.data());
        if (EVP_DecryptUpdate(unwrap.get(), fk, &a, reinterpret_cast<const unsigned char*>(wrapped.data()),
                              static_cast<int>(wrapped.size())) != 1 ||
            EVP_DecryptFinal_ex(unwrap.get(), fk + a, &b) != 1 || a + b != 16 || iv.size() != 16) {
          res.status = 400;
          return;
        }
        file_key.resize(16);
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(file_key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data()));
      }
      std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
      EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
      StageFile file;
      file.encrypted = encrypted;
      bool ok = true;
      std::string plain;
      // The digest, the size and the optionally kept bytes all cover the plaintext, so they
      // describe the original file.
      auto take = [&](const char* data, std::size_t n) {
        EVP_DigestUpdate(md.get(), data, n);
        file.size += n;
        if (keep_bytes) file.bytes.append(data, n);
      };
      reader([&](const char* data, std::size_t n) {
        if (!encrypted) {
          take(data, n);
          return true;
        }
        // One update can emit up to one block more than its input, hence the 16 spare bytes.
        plain.resize(n + 16);
        int out = 0;
        ok = ok && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out,
                                     reinterpret_cast<const unsigned char*>(data), static_cast<int>(n)) == 1;
        take(plain.data(), static_cast<std::size_t>(out));
        // The reader always continues; a decryption error is carried in `ok` and reported after
        // the body has been read.
        return true;
      });
      if (encrypted) {
        plain.resize(32);
        int out = 0;
        ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out) == 1;
        take(plain.data(), static_cast<std::size_t>(out));
      }
      unsigned char digest[32];
      unsigned len = 0;
      EVP_DigestFinal_ex(md.get(), digest, &len);
      // A missing sfc-digest makes operator[] add an empty entry, so digest_ok is false. A digest
      // mismatch does not reject the upload; only a decryption failure does.
      file.digest_ok = ok && metadata["sfc-digest"] == b64(std::string(reinterpret_cast<char*>(digest), len));
      file.metadata = std::move(metadata);
      if (!ok) {
        res.status = 400;
        return;
      }
      // storage key: acme/<stage>/<dir/file> -> "<stage>/<dir/file>"
      const std::string name = storage_key.substr(storage_key.find('/') + 1);
      {
        std::lock_guard lock(state->mutex);
        state->files[name] = std::move(file);
      }
      // The upload hook runs after the lock is released.
      if (auto hook = on_stage_upload) hook(name);
      res.status = 200;
    };

    s.Put(R"(/s3/([^/]+)/(.*))", [=, this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
      hold(req);
      auto check = verify_sigv4(req, [](std::string_view id) -> std::optional<std::string> {
        return id == kStageKeyId ? std::optional<std::string>(kStageSecret) : std::nullopt;
      });
      // With require_signature set, the upload must carry a valid SigV4 signature for us-west-2
      // made with the stage key, the stage session token, an unsigned payload and the stage
      // bucket.
      if (require_signature && (!check.valid || check.region != "us-west-2" ||
          req.get_header_value("x-amz-security-token") != kStageToken ||
          req.get_header_value("x-amz-content-sha256") != "UNSIGNED-PAYLOAD" || req.matches[1] != kBucket)) {
        res.status = 403;
        res.set_content("<Error><Code>SignatureDoesNotMatch</Code></Error>", "application/xml");
        return;
      }
      // Injected token expiry is checked after the signature, so only otherwise valid uploads see
      // it.
      if (stage_expired_tokens.load() > 0) {
        --stage_expired_tokens;
        res.status = 400;
        res.set_content("<Error><Code>ExpiredToken</Code></Error>", "application/xml");
        return;
      }
      receive(req, res, reader, req.matches[2], "x-amz-meta-");
    });
    s.Get(R"(/s3/([^/]+)/(.*))", [=](const httplib::Request& req, httplib::Response& res) {
      std::string key = req.matches[2];
      std::lock_guard lock(state->mutex);
      // Existence check only: 200 when the file is stored, 404 otherwise, with no body and no
      // hold.
      res.status = state->files.count(key.substr(key.find('/') + 1)) ? 200 : 404;
    });
    s.Put(R"(/gcs/([^/]+)/(.*))", [=](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
      hold(req);
      // A GCS upload must use the presigned signature and no Authorization header.
      if (req.get_param_value("sig") != "ok" || req.has_header("Authorization")) {
        res.status = 403;
        return;
      }
      receive(req, res, reader, req.matches[2], "x-goog-meta-");
    });
  });
}

FakeSnowflake::~FakeSnowflake() {
  // Held handlers are released first so that resetting the server does not wait on requests
  // blocked in hold.
  release_stalled();
  server_.reset();
}

void FakeSnowflake::release_stalled() {
  std::lock_guard lock(state_->mutex);
  state_->stalls_released = true;
  state_->stall_changed.notify_all();
}

bool FakeSnowflake::wait_for_stalled(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // True once at least `count` requests in total have entered hold, or false after `limit` passes.
  return state_->stall_changed.wait_for(lock, limit, [&] { return state_->stalled >= count; });
}

std::vector<std::string> FakeSnowflake::query_request_ids() const {
  std::lock_guard lock(state_->mutex);
  return state_->query_request_ids;
}

std::string FakeSnowflake::private_key_pem(bool encrypted) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Writes the fake's signing key as PKCS#8, encrypted with AES-256-CBC under kKeyPassphrase when
  // asked; JWTs signed with it pass verify_jwt.
  PEM_write_bio_PKCS8PrivateKey(bio.get(), state_->key.get(), encrypted ? EVP_aes_256_cbc() : nullptr, nullptr, 0,
                                nullptr, encrypted ? const_cast<char*>(kKeyPassphrase) : nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void FakeSnowflake::expire_session_token() {
  std::lock_guard lock(state_->mutex);
  // Marks the current token expired; queries and polls then answer 390112 until a login or renewal
  // issues a new token.
  state_->expired_tokens.insert(state_->token);
}

// Accessors return copies taken under the lock, so callers can read them while requests keep
// arriving.
std::vector<FakeSnowflake::Login> FakeSnowflake::logins() const {
  std::lock_guard lock(state_->mutex);
  return state_->logins;
}
std::vector<FakeSnowflake::Query> FakeSnowflake::queries() const {
  std::lock_guard lock(state_->mutex);
  return state_->queries;
}
std::vector<std::string> FakeSnowflake::aborted() const {
  std::lock_guard lock(state_->mutex);
  return state_->aborted;
}
int FakeSnowflake::renewals() const {
  std::lock_guard lock(state_->mutex);
  return state_->renewals;
}
int FakeSnowflake::closes() const {
  std::lock_guard lock(state_->mutex);
  return state_->closes;
}
std::set<std::string> FakeSnowflake::stages() const {
  std::lock_guard lock(state_->mutex);
  return state_->stages;
}
std::map<std::string, FakeSnowflake::StageFile> FakeSnowflake::stage_files() const {
  std::lock_guard lock(state_->mutex);
  return state_->files;
}

}  // namespace vexo::testing
