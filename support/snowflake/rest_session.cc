/*
 * Runs a Snowflake session over its REST API: the constructor merges a connections.toml profile
 * with the given parameters, builds the base URL and logs in, then sql and put send statements
 * through the same query path. State holds the tokens, the statement sequence and the query
 * context that every statement reads and updates, and all requests go through State::call, which
 * adds request ids, retries and error mapping. A statement's reply is polled until it finishes,
 * its rows come from the inline rowset and then from downloaded chunks, and a PUT's reply is
 * handed to detail::upload_file. sql, put and close serialise on mutex_, while cancel reaches the
 * running statement through a separate mutex and a Running registration, and JSON errors met on
 * the way become OperationalError through reading_replies.
 */
#include "support/snowflake/rest_session.h"

#include <openssl/rand.h>
#include <sys/utsname.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <toml++/toml.h>

#include "support/duration/duration.h"
#include "support/http/http.h"
#include "support/jwt/jwt.h"
#include "support/media_download/media_download.h"
#include "support/snowflake/stage_upload.h"

namespace vexo::snowflake {

using json = nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

// Sent as the login's CLIENT_APP_ID, used as the default APPLICATION, and, with the version, as
// the user agent.
constexpr const char* kClientAppId = "vexo_multimodal";
constexpr const char* kClientVersion = "1.0.0";

// Connection parameters this session reads; anything else is ignored.
constexpr std::string_view kKnownKeys[] = {
    "account", "user", "password", "role", "warehouse", "database", "schema", "authenticator",
    "private_key", "private_key_file", "private_key_file_pwd", "token", "host", "port", "protocol",
    "connection_name", "application", "login_timeout", "stage_endpoint"};

// Random UUID text from OpenSSL bytes, 8-4-4-4-12 hex, used for every request guid and request id;
// no random bytes is an error rather than a weaker id.
std::string uuid4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw vexo::RuntimeError("no random bytes available");
  // Version 4 and variant bits: byte 6 keeps its low nibble under 4 (0xAB becomes 0x4B) and byte 8
  // gets top bits 10 (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 15]);
  }
  return out;
}

std::string upper(std::string s) {
  // Each char goes through unsigned char because passing a negative char to toupper is undefined.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An unset variable reads as empty, so unset and empty are treated alike by callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A gzip body (magic 1f 8b) inflated; anything else unchanged.
std::string maybe_gunzip(std::string body) {
  if (body.size() < 2 || static_cast<unsigned char>(body[0]) != 0x1f ||
      static_cast<unsigned char>(body[1]) != 0x8b) {
    return body;
  }
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip header and trailer rather than a raw zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw DatabaseError("Cannot decompress the reply");
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw DatabaseError("Cannot decompress the reply");
    }
    // The bytes produced this round are the buffer size less the room inflate left.
    out.append(buffer, sizeof buffer - z.avail_out);
    // All input used and output room left without a stream end: nothing more can come, so the loop
    // stops with what was inflated instead of spinning.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return out;
}

// A text config value; integers are accepted as their decimal text.
std::string text_of(const vexo::Map& config, std::string_view key) {
  const vexo::Value* v = config.find(key);
  if (v == nullptr || v->is_null()) return {};
  if (const std::string* s = v->if_string()) return *s;
  if (v->is_int()) return std::to_string(v->as_int());
  throw vexo::TypeError("Connection parameter '" + std::string(key) + "' must be text");
}

// The JSON form of a bound value: {"type": T, "value": V}.
json binding_of(const vexo::Value& v) {
  switch (v.kind()) {
    case vexo::Value::Kind::Null:
      return {{"type", "TEXT"}, {"value", nullptr}};
    case vexo::Value::Kind::String:
      return {{"type", "TEXT"}, {"value", v.as_string()}};
    case vexo::Value::Kind::Int:
      return {{"type", "FIXED"}, {"value", std::to_string(v.as_int())}};
    case vexo::Value::Kind::Float: {
      char buffer[64];
      auto r = std::to_chars(buffer, buffer + sizeof buffer, v.as_float());
      return {{"type", "REAL"}, {"value", std::string(buffer, r.ptr)}};
    }
    case vexo::Value::Kind::Bool:
      return {{"type", "BOOLEAN"}, {"value", v.as_bool() ? "true" : "false"}};
    case vexo::Value::Kind::Bytes: {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string hex;
      for (unsigned char c : v.as_bytes().data) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 15]);
      }
      return {{"type", "BINARY"}, {"value", hex}};
    }
    default:
      throw vexo::TypeError("A bound value must be null, text, a number, a boolean or bytes, not " +
                                 v.type_name());
  }
}

// Cells stay text: null stays null, a string is taken as it is, and any other JSON value is its
// dump, so 42 becomes "42" and true becomes "true".
vexo::Value cell_of(const json& cell) {
  if (cell.is_null()) return nullptr;
  if (cell.is_string()) return cell.get<std::string>();
  return cell.dump();
}

void append_rows(const json& rowset, Rows& rows) {
  // A rowset that is not an array adds nothing; a row that is not an array still adds an empty
  // Row, so the row count stays that of the reply.
  if (!rowset.is_array()) return;
  for (const auto& r : rowset) {
    Row row;
    if (r.is_array()) {
      for (const auto& c : r) row.push_back(cell_of(c));
    }
    rows.push_back(std::move(row));
  }
}

// A single-quoted string literal of the PUT statement.
std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

std::string seconds_text(std::chrono::milliseconds d) {
  char buffer[32];
  // Milliseconds as seconds text, e.g. 1500 ms gives "1.5", for the time-out message.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(d.count()) / 1000.0);
  return std::string(buffer, r.ptr);
}

// Runs `step`; a JSON library error on the way (a reply field of the wrong
// kind: "success" as text, a number for a URL, no "data" object) becomes the
// session's own error.
template <class F>
auto reading_replies(F&& step) {
  try {
    return step();
  } catch (const json::exception&) {
    throw OperationalError("Snowflake sent a malformed reply");
  }
}

// The location is put into the PUT statement unquoted, so it must start with '@', hold more than
// that one character, and contain no quote, semicolon, backslash, blank or control character;
// "@stage/dir" passes, "@my stage" fails.
void check_stage_location(std::string_view stage) {
  bool ok = stage.size() > 1 && stage.front() == '@';
  for (unsigned char c : stage) {
    if (c == '\'' || c == ';' || c == '"' || c == '\\' || std::isspace(c) || std::iscntrl(c)) ok = false;
  }
  if (!ok) {
    throw vexo::ValueError(
        "The stage location must start with '@' and hold no blank, quote, backslash or semicolon");
  }
}

}  // namespace

// ------------------------------------------------------- connections.toml --

std::string connections_file_path() {
  // SNOWFLAKE_HOME wins; otherwise ~/.snowflake when it is a directory, else ~/.config/snowflake
  // whether it exists or not.
  std::string home = env("SNOWFLAKE_HOME");
  if (home.empty()) {
    std::string user_home = env("HOME");
    std::error_code ec;
    home = user_home + "/.snowflake";
    // The error_code overload makes a failed stat count as "not a directory" instead of throwing.
    if (!std::filesystem::is_directory(home, ec)) home = user_home + "/.config/snowflake";
  }
  return home + "/connections.toml";
}

// Read and parse failures give the same message, which names no path; only string, integer,
// boolean and floating-point values are kept, so arrays and nested tables drop out.
vexo::Map read_connection(const std::string& name, const std::string& path) {
  toml::table file;
  try {
    std::string text;
    if (!vexo::media_download::read_local_file(path, text).ok()) {
      throw DatabaseError("The connections file cannot be read or parsed");
    }
    file = toml::parse(text, path);
  } catch (const toml::parse_error&) {
    throw DatabaseError("The connections file cannot be read or parsed");
  }
  const toml::table* table = file[name].as_table();
  if (table == nullptr) throw DatabaseError("Connection '" + name + "' is not defined in the connections file");
  vexo::Map out;
  for (const auto& [key, node] : *table) {
    if (auto s = node.value<std::string>(); s && node.is_string()) {
      out.set(key.str(), *s);
    } else if (node.is_integer()) {
      out.set(key.str(), *node.value<std::int64_t>());
    } else if (node.is_boolean()) {
      out.set(key.str(), *node.value<bool>());
    } else if (node.is_floating_point()) {
      out.set(key.str(), *node.value<double>());
    }
  }
  return out;
}

// ----------------------------------------------------------------- state --

struct RestSession::State {
  // Everything a session shares across calls; owned by RestSession through state_.
  SessionOptions options;
  std::string base_url;
  std::string account, user;
  std::string stage_endpoint;
  // The session's time-out (login_timeout); zero: none of its own.
  std::chrono::milliseconds timeout{0};
  // Cookies are off: the session authenticates with the token header only.
  http::Client client{http::ClientOptions{.cookies = false, .user_agent = std::string(kClientAppId) + "/" + kClientVersion}};
  std::string token, master_token;
  std::int64_t session_id = 0;
  // Incremented before each statement is sent, so the first statement carries 1.
  std::int64_t sequence = 0;
  // Sent with every statement and replaced by the queryContext of each successful reply.
  json query_context = json::object();
  bool closed = false;
  // The cancellation of the statement being run (RestSession::cancel).
  std::mutex current_mutex;
  // Points at the running statement's cancellation while a Running exists; read by cancel() from
  // another thread, hence current_mutex.
  Cancellation* current = nullptr;

  void debug(const std::string& line) const {
    if (options.debug) options.debug(line);
  }

  static std::chrono::milliseconds or_default(std::chrono::milliseconds given, std::chrono::milliseconds fallback) {
    // Zero or negative means "not set", so the default SessionOptions value applies.
    return given.count() > 0 ? given : fallback;
  }
  std::chrono::milliseconds connect_limit() const {
    return or_default(options.connect_timeout, SessionOptions{}.connect_timeout);
  }
  // The whole-request limit: the session's, lowered to login_timeout.
  std::chrono::milliseconds request_limit() const {
    const auto limit = or_default(options.request_timeout, SessionOptions{}.request_timeout);
    // E.g. a 60 s request limit with a 5 s login_timeout gives 5 s; with login_timeout 0 the 60 s
    // stands.
    return timeout.count() > 0 ? std::min(limit, timeout) : limit;
  }
  detail::UploadLimits upload_limits(std::shared_ptr<http::AbortSignal> signal) const {
    return {.connect = connect_limit(),
            .stall = or_default(options.upload_stall_timeout, SessionOptions{}.upload_stall_timeout),
            .abort_signal = std::move(signal)};
  }

  // A wait between attempts or polls: ends early when `cancellation` (the
  // running statement's, if any) is cancelled.
  void wait(std::chrono::milliseconds d, const Cancellation* cancellation) const {
    // An injected sleep wins over both, so tests never really wait; otherwise a cancellable wait
    // when there is a cancellation.
    if (options.sleep) {
      options.sleep(d);
    } else if (cancellation) {
      cancellation->wait_for(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  }

  // What the requests of one statement stop on: its cancellation (waits) and
  // the abort signal that the cancellation raises (a request in flight).
  struct Stop {
    const Cancellation* cancellation = nullptr;
    std::shared_ptr<http::AbortSignal> signal{};
    // No cancellation means the stop can never fire.
    bool cancelled() const { return cancellation != nullptr && cancellation->cancelled(); }
  };

  // One statement or upload being run: registered for RestSession::cancel,
  // its cancellation wired to the abort signal of its requests.
  class Running {
   public:
    // own_ is declared before cancellation_, so when no cancellation is given the reference binds
    // to a member that already exists; the field order must stay.
    Running(State& state, Cancellation* given) : state_(state), cancellation_(given ? *given : own_) {
      {
        std::lock_guard lock(state_.current_mutex);
        state_.current = &cancellation_;
      }
      auto signal = std::make_shared<http::AbortSignal>();
      stop_ = {&cancellation_, signal};
      // Cancelling aborts the shared signal, which stops a request already in flight; hook_ keeps
      // the registration alive for the statement's lifetime.
      hook_ = cancellation_.on_cancel([signal] { signal->abort(); });
    }
    ~Running() {
      // The hook goes first so a late cancel no longer touches this signal, then the statement is
      // unregistered.
      hook_.reset();
      std::lock_guard lock(state_.current_mutex);
      state_.current = nullptr;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    const Stop& stop() const { return stop_; }

   private:
    State& state_;
    Cancellation own_;
    Cancellation& cancellation_;
    Stop stop_;
    std::shared_ptr<void> hook_;
  };

  struct Call {
    std::string method = "GET";
    std::string path{};
    std::string query{};
    std::optional<std::string> body{};
    std::string auth_token{};
    std::string accept = "application/snowflake";
    Stop stop{};
    // Attempts after the first on 5xx, 408 and 429; negative: the session's.
    int max_retries = -1;
    // Whole-request limit; zero: the session's.
    std::chrono::milliseconds limit{0};
  };

  [[noreturn]] static void throw_cancelled() {
    throw std::system_error(std::make_error_code(std::errc::operation_canceled));
  }

  // One call with its retries; the parsed reply envelope. A transport failure
  // or a request past its limit is an OperationalError; a cancellation throws
  // std::system_error(ECANCELED).
  json call(const Call& c) {
    // Negative means the session's retry count; abort_query passes 0 for a single attempt.
    const int max_retries = c.max_retries >= 0 ? c.max_retries : options.max_retries;
    http::Response response;
    for (int attempt = 0;; ++attempt) {
      if (c.stop.cancelled()) throw_cancelled();
      // A fresh guid per attempt, so each retry is a distinct request.
      const std::string guid = uuid4();
      // E.g. path "/session/v1/login-request" with query "requestId=X" gives base_url +
      // "/session/v1/login-request?requestId=X&request_guid=G"; a path already holding '?' gets
      // '&' instead.
      std::string url = base_url + c.path + (c.path.find('?') == std::string::npos ? "?" : "&") +
                        (c.query.empty() ? "" : c.query + "&") + "request_guid=" + guid;
      http::Request request{.method = c.method,
                            .url = url,
                            .timeout = c.limit.count() > 0 ? c.limit : request_limit(),
                            .connect_timeout = connect_limit(),
                            .abort_signal = c.stop.signal};
      request.headers = {{"Accept", c.accept}, {"Content-Type", "application/json"}};
      if (!c.auth_token.empty()) {
        request.headers.emplace_back("Authorization", "Snowflake Token=\"" + c.auth_token + "\"");
      }
      if (c.body) request.body = *c.body;
      try {
        // The HttpError's message is dropped so no host or URL ends up in the session's error.
        response = client.perform_blocking(request);
      } catch (const http::HttpError& e) {
        // No detail of the transfer (it may name the host): the type says it.
        throw OperationalError("Snowflake could not be reached (" + e.type_name() + ")");
      }
      const long s = response.status;
      // Only 5xx, 408 and 429 are retried; any other status leaves the loop to be judged below.
      const bool retryable = s >= 500 || s == 408 || s == 429;
      if (!retryable) break;
      if (attempt >= max_retries) {
        throw OperationalError("Snowflake answered HTTP " + std::to_string(s) + " after " +
                               std::to_string(attempt + 1) + " attempts");
      }
      // Jittered back-off from 1 s up to 16 s.
      static thread_local std::mt19937 rng{std::random_device{}()};
      // Ranges per attempt: 0 gives exactly 1 s, 1 gives 1–2 s, 2 gives 2–4 s, 3 gives 4–8 s, 4
      // and later 8–16 s.
      const double cap = std::min(16.0, static_cast<double>(1 << std::min(attempt, 4)));
      std::uniform_real_distribution<double> jitter(std::max(1.0, cap / 2), cap);
      const auto backoff = std::chrono::milliseconds(static_cast<long>(jitter(rng) * 1000));
      debug("Snowflake answered HTTP " + std::to_string(s) + "; retrying in " +
            std::to_string(backoff.count()) + " ms");
      wait(backoff, c.stop.cancellation);
      // A cancel during the wait must not start another attempt.
      if (c.stop.cancelled()) throw_cancelled();
    }
    // Refusals are DatabaseError with a hint; other non-200 statuses are OperationalError.
    if (response.status == 401 || response.status == 403) {
      throw DatabaseError("Snowflake refused the request (HTTP " + std::to_string(response.status) +
                          "); check the account identifier and credentials");
    }
    if (response.status != 200) {
      throw OperationalError("Snowflake answered HTTP " + std::to_string(response.status));
    }
    // Parsed without exceptions: bad JSON comes back discarded, which is not an object and fails
    // the check below.
    json envelope = json::parse(maybe_gunzip(std::move(response.body)), nullptr, false);
    if (!envelope.is_object()) throw OperationalError("Snowflake sent a reply that is not JSON");
    return envelope;
  }

  // nlohmann's dump throws type_error on invalid UTF-8, so text that cannot be sent becomes a
  // ValueError before any request.
  static std::string dump_request(const json& body) {
    try {
      return body.dump();
    } catch (const json::type_error&) {
      throw vexo::ValueError("A statement or bound value for Snowflake is not valid UTF-8 text");
    }
  }

  static std::string code_of(const json& envelope) {
    auto it = envelope.find("code");
    if (it == envelope.end() || it->is_null()) return {};
    // A numeric code is dumped, so 390112 and "390112" compare alike.
    return it->is_string() ? it->get<std::string>() : it->dump();
  }

  static std::string message_of(const json& envelope) {
    auto it = envelope.find("message");
    return it != envelope.end() && it->is_string() ? it->get<std::string>() : std::string();
  }

  // ------------------------------------------------------------- login --

  void login(const vexo::Map& config) {
    // With no authenticator, a given key (inline or file) picks key-pair login, otherwise password
    // login.
    std::string authenticator = lower(text_of(config, "authenticator"));
    std::string private_key = text_of(config, "private_key");
    const std::string key_file = text_of(config, "private_key_file");
    const std::string key_pwd = text_of(config, "private_key_file_pwd");
    if (authenticator.empty()) {
      authenticator = (!private_key.empty() || !key_file.empty()) ? "snowflake_jwt" : "snowflake";
    }
    json data = {{"CLIENT_APP_ID", kClientAppId},
                 {"CLIENT_APP_VERSION", kClientVersion},
                 {"ACCOUNT_NAME", upper(account.substr(0, account.find('.')))},
                 {"CLIENT_ENVIRONMENT", client_environment(text_of(config, "application"))},
                 {"SESSION_PARAMETERS", {{"PYTHON_CONNECTOR_QUERY_RESULT_FORMAT", "JSON"}}}};
    if (authenticator == "snowflake") {
      data["LOGIN_NAME"] = user;
      data["PASSWORD"] = text_of(config, "password");
    } else if (authenticator == "snowflake_jwt") {
      // An inline private_key wins; the file is read only when no inline key is given.
      if (private_key.empty() && !key_file.empty()) {
        if (!vexo::media_download::read_local_file(key_file, private_key).ok()) {
          throw DatabaseError("The private key file cannot be read");
        }
      }
      if (private_key.empty()) throw DatabaseError("Key-pair authentication needs private_key or private_key_file");
      data["AUTHENTICATOR"] = "SNOWFLAKE_JWT";
      data["LOGIN_NAME"] = user;
      data["TOKEN"] = make_jwt(private_key, key_pwd);
    } else if (authenticator == "oauth" || authenticator == "programmatic_access_token") {
      const std::string token_value = text_of(config, "token");
      if (token_value.empty()) throw DatabaseError("The " + upper(authenticator) + " authenticator needs a token");
      data["AUTHENTICATOR"] = upper(authenticator);
      data["LOGIN_NAME"] = user;
      data["TOKEN"] = token_value;
    } else {
      throw DatabaseError("The authenticator '" + authenticator + "' is not supported");
    }

    std::string query = "requestId=" + uuid4();
    for (auto [key, param] : {std::pair{"database", "databaseName"}, {"schema", "schemaName"},
                              {"warehouse", "warehouse"}, {"role", "roleName"}}) {
      // Only non-empty values are sent, URL-encoded, as databaseName, schemaName, warehouse and
      // roleName.
      if (auto v = text_of(config, key); !v.empty()) query += std::string("&") + param + "=" + http::url_encode(v);
    }
    json body = {{"data", std::move(data)}};
    json reply = call({.method = "POST", .path = "/session/v1/login-request", .query = query, .body = dump_request(body)});
    if (!reply.value("success", false)) {
      throw DatabaseError("Snowflake refused the login: " + message_of(reply) + " (code " + code_of(reply) + ")",
                          code_of(reply));
    }
    const json& d = reply["data"];
    // A reply without a token is refused below; the master token may be empty, which later
    // renewals send as it is.
    token = d.value("token", "");
    master_token = d.value("masterToken", "");
    session_id = d.value("sessionId", std::int64_t{0});
    if (token.empty()) throw DatabaseError("Snowflake's login reply holds no session token");
  }

  static json client_environment(const std::string& application) {
    utsname u{};
    uname(&u);
    json e = {{"OS", u.sysname}, {"OS_VERSION", u.release}, {"OCSP_MODE", "FAIL_OPEN"}};
    e["APPLICATION"] = application.empty() ? kClientAppId : application;
    return e;
  }

  // Key text without a PEM header is taken as base64 DER and turned into PEM first.
  std::string make_jwt(const std::string& key_text, const std::string& passphrase) const {
    std::string pem = key_text;
    if (pem.find("-----BEGIN") == std::string::npos) {
      try {
        pem = jwt::pem_from_der_base64(key_text);
      } catch (const vexo::ValueError&) {
        throw DatabaseError("The private key cannot be read");
      }
    }
    // E.g. account "xy12345.eu-west-1" and user "bob" give "XY12345.BOB"; the issuer adds the key
    // fingerprint after another dot.
    const std::string qualified = upper(account.substr(0, account.find('.'))) + "." + upper(user);
    try {
      const std::string fingerprint = jwt::public_key_fingerprint(pem, passphrase);
      const long iat = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
      // The token is valid for 60 s from now, long enough for the login request that carries it.
      json claims = {{"iss", qualified + "." + fingerprint}, {"sub", qualified}, {"iat", iat}, {"exp", iat + 60}};
      return jwt::sign_rs256_jwt(R"({"alg":"RS256","typ":"JWT"})", claims.dump(), pem, passphrase);
    } catch (const vexo::ValueError&) {
      throw DatabaseError("The private key cannot be read or used (check private_key_file_pwd)");
    }
  }

  // ------------------------------------------------------------ tokens --

  void renew(const Stop& stop) {
    // Authorised by the master token, not the expiring session token.
    json body = {{"oldSessionToken", token}, {"requestType", "RENEW"}};
    json reply = call({.method = "POST",
                       .path = "/session/token-request",
                       .query = "requestId=" + uuid4(),
                       .body = dump_request(body),
                       .auth_token = master_token,
                       .stop = stop});
    if (!reply.value("success", false)) {
      throw DatabaseError("The Snowflake session expired and could not be renewed (code " + code_of(reply) + ")",
                          code_of(reply));
    }
    const json& d = reply["data"];
    token = d.value("sessionToken", "");
    // The master token is replaced only when the reply carries a new one.
    if (auto m = d.value("masterToken", ""); !m.empty()) master_token = m;
    debug("Snowflake session token renewed");
  }

  // ----------------------------------------------------------- queries --

  // The final data of a statement (after polling); SqlError when it failed.
  // A statement that fails or is cancelled once its first request went out
  // is aborted at the service, by the request id it was sent with: the
  // service may have accepted it even when no reply named its query.
  json execute(std::string_view statement, const std::vector<vexo::Value>& bindings, bool file_transfer,
               const Stop& stop) {
    // A closed session refuses statements before any request or sequence number is spent.
    if (closed) throw DatabaseError("The Snowflake session is closed");
    const auto started = std::chrono::steady_clock::now();
    // Kept for abort_query, since a failure can come before the service names the query.
    const std::string request_id = uuid4();
    json body = {{"sqlText", std::string(statement)},
                 {"sequenceId", ++sequence},
                 {"asyncExec", false},
                 {"queryContextDTO", query_context}};
    if (!bindings.empty()) {
      json b = json::object();
      // Bindings are numbered from "1", in the order given.
      for (std::size_t i = 0; i < bindings.size(); ++i) b[std::to_string(i + 1)] = binding_of(bindings[i]);
      body["bindings"] = std::move(b);
    }
    // A PUT asks for plain JSON; other statements use the session's own media type.
    const std::string accept = file_transfer ? "application/json" : "application/snowflake";
    Call query{.method = "POST",
               .path = "/queries/v1/query-request",
               .query = "requestId=" + request_id,
               .body = dump_request(body),
               .accept = accept,
               .stop = stop};
    json reply;
    try {
      for (int renewals = 0;; ++renewals) {
        query.auth_token = token;
        reply = call(query);
        // Code 390112 renews the session token and resends, at most twice; a third such reply
        // falls through and ends as a SqlError below.
        if (code_of(reply) == "390112" && renewals < 2) {
          renew(stop);
          continue;
        }
        break;
      }
      reply = wait_for_result(std::move(reply), stop, started);
    } catch (...) {
      abort_query(request_id);
      throw;
    }
    if (!reply.value("success", false)) {
      // A reply without a data object still gives a SqlError, with empty sqlState and queryId.
      const json& d = reply.contains("data") && reply["data"].is_object() ? reply["data"] : json::object();
      throw SqlError(message_of(reply) + " (code " + code_of(reply) + ")", code_of(reply),
                     d.value("sqlState", ""), d.value("queryId", ""));
    }
    json data = reply.contains("data") && reply["data"].is_object() ? reply["data"] : json::object();
    // The query context advances only on success and only when the reply sends an object.
    if (data.contains("queryContext") && data["queryContext"].is_object()) query_context = data["queryContext"];
    return data;
  }

  // Asks the service to stop the query sent with `request_id`: one attempt,
  // at most 10 s, whatever the statement's cancellation says.
  void abort_query(const std::string& request_id) {
    json abort = {{"requestId", request_id}};
    try {
      // No stop is passed, so the abort goes out even after the statement was cancelled.
      call({.method = "POST",
            .path = "/queries/v1/abort-request",
            .query = "requestId=" + uuid4(),
            .body = dump_request(abort),
            .auth_token = token,
            .max_retries = 0,
            .limit = std::min(request_limit(), std::chrono::milliseconds(10'000))});
    } catch (const DatabaseError&) {
      // The query ends with the session at worst.
    }
  }

  // The path a running query's result is polled at, from the reply that
  // said it runs: a path of this host only, since the session token goes
  // with it.
  static std::string result_path(const json& reply) {
    // getResultUrl is preferred; failing that, the path is built from queryId, e.g.
    // "/queries/01ab/result".
    const json& d = reply["data"];
    std::string path = d.is_object() ? d.value("getResultUrl", "") : "";
    if (path.empty() && d.is_object()) {
      const std::string query_id = d.value("queryId", "");
      if (!query_id.empty()) path = "/queries/" + http::url_encode_segment(query_id) + "/result";
    }
    // Anything not starting with '/' is refused, since call prepends base_url and sends the
    // session token.
    if (path.empty() || path.front() != '/') throw OperationalError("Snowflake sent a malformed reply");
    return path;
  }

  json wait_for_result(json reply, const Stop& stop, std::chrono::steady_clock::time_point started) {
    // Poll pauses of 500 ms times these steps: 500, 500, 1000, 1500, 2000, 4000, then 5000 ms for
    // every later poll.
    static constexpr int kSteps[] = {1, 1, 2, 3, 4, 8, 10};
    using std::chrono::milliseconds;
    // Kept across renewals: a 390112 reply names no query.
    std::string path;
    int renewals = 0;
    for (int poll = 0;; ++poll) {
      const std::string code = code_of(reply);
      // A renewal only makes sense once a running reply gave a path to poll again; without one the
      // reply is returned as it is.
      if (code == "390112" && !path.empty() && renewals < 2) {
        ++renewals;
        renew(stop);
      } else if (code != "333333" && code != "333334") {
        return reply;
      } else {
        // Each running reply resets the renewal count, so two renewals are allowed between
        // progress replies.
        renewals = 0;
        path = result_path(reply);
        milliseconds pause(500 * kSteps[std::min(poll, 6)]);
        if (timeout.count() > 0) {
          const auto left =
              std::chrono::duration_cast<milliseconds>(started + timeout - std::chrono::steady_clock::now());
          // Past the login_timeout the query fails, unless it is cancelled, in which case the
          // cancellation below wins.
          if (left.count() <= 0 && !stop.cancelled()) {
            throw OperationalError("The Snowflake query did not finish within the time-out of " +
                                   seconds_text(timeout) + " s");
          }
          // The pause never runs beyond the time left.
          pause = std::min(pause, left);
        }
        if (!stop.cancelled() && pause.count() > 0) wait(pause, stop.cancellation);
      }
      if (stop.cancelled()) throw_cancelled();
      // Each poll is a GET of the same host with the current token, which a renewal may just have
      // changed.
      reply = call({.path = path, .auth_token = token, .stop = stop});
    }
  }

  Rows rows_of(const json& data, const Stop& stop) {
    // Only JSON results are read; the login asks for them, so another format ends as a SqlError.
    const std::string format = lower(data.value("queryResultFormat", "json"));
    if (format != "json") {
      throw SqlError("The result format '" + format + "' is not supported; only JSON results are read", "", "",
                     data.value("queryId", ""));
    }
    Rows rows;
    // Inline rows come first, then each chunk's rows in the order the reply lists them.
    if (data.contains("rowset")) append_rows(data["rowset"], rows);
    if (data.contains("chunks") && data["chunks"].is_array()) {
      http::Headers headers;
      if (data.contains("chunkHeaders") && data["chunkHeaders"].is_object()) {
        for (const auto& [k, v] : data["chunkHeaders"].items()) headers.emplace_back(k, v.get<std::string>());
      } else if (data.contains("qrmk") && data["qrmk"].is_string()) {
        // Without chunkHeaders, qrmk becomes the customer-key encryption headers the chunk
        // download needs.
        headers = {{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                   {"x-amz-server-side-encryption-customer-key", data["qrmk"].get<std::string>()}};
      }
      for (const auto& chunk : data["chunks"]) {
        // A chunk is fetched from its own URL with no session token, under the same limits and
        // abort signal as the statement.
        http::Request request{.url = chunk.value("url", ""),
                              .headers = headers,
                              .timeout = request_limit(),
                              .connect_timeout = connect_limit(),
                              .abort_signal = stop.signal};
        http::Response response;
        try {
          response = client.perform_blocking(request);
        } catch (const http::HttpError& e) {
          throw OperationalError("A result chunk could not be fetched (" + e.type_name() + ")");
        }
        if (response.status != 200) {
          throw OperationalError("A result chunk could not be fetched (HTTP " + std::to_string(response.status) + ")");
        }
        // A chunk body holds rows separated by commas without the outer brackets, so `["a"],["b"]`
        // is wrapped into an array of two rows.
        json part = json::parse("[" + maybe_gunzip(std::move(response.body)) + "]", nullptr, false);
        if (part.is_discarded()) throw OperationalError("A result chunk is not valid JSON");
        append_rows(part, rows);
      }
    }
    return rows;
  }
};

// ------------------------------------------------------------ interface --

RestSession::RestSession(const vexo::Map& given, SessionOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  vexo::Map config;
  // The named profile is the base; given values that are not null override it key by key.
  if (auto name = text_of(given, "connection_name"); !name.empty()) config = read_connection(name);
  for (const auto& [key, value] : given) {
    if (!value.is_null()) config.set(key, value);
  }
  for (const auto& [key, value] : config) {
    // Unknown keys are only reported through debug, never refused.
    if (std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) == std::end(kKnownKeys)) {
      state_->debug("Ignoring the connection parameter '" + key + "'");
    }
  }
  state_->account = text_of(config, "account");
  state_->user = text_of(config, "user");
  std::string host = text_of(config, "host");
  if (host.empty()) {
    if (state_->account.empty()) throw DatabaseError("The connection needs an account or a host");
    // E.g. account "xy12345" gives host "xy12345.snowflakecomputing.com".
    host = state_->account + ".snowflakecomputing.com";
  }
  // With only a host, the account is its first label: "xy12345.eu.snowflakecomputing.com" gives
  // "xy12345".
  if (state_->account.empty()) state_->account = host.substr(0, host.find('.'));
  std::string protocol = text_of(config, "protocol");
  if (protocol.empty()) protocol = "https";
  if (protocol != "https" && protocol != "http") {
    throw ParameterError("The protocol must be https or http", "protocol", "https or http");
  }
  std::string port = text_of(config, "port");
  // text_of lets an integer port through, so 8443 gives ":8443".
  state_->base_url = protocol + "://" + host + (port.empty() ? "" : ":" + port);
  state_->stage_endpoint = text_of(config, "stage_endpoint");
  if (const vexo::Value* t = config.find("login_timeout"); t && !t->is_null()) {
    std::optional<std::chrono::milliseconds> limit;
    // Only numbers are accepted, and only those duration::from_seconds takes; 0 leaves timeout at
    // zero, meaning no own limit.
    if (t->is_number()) limit = duration::from_seconds(t->as_number());
    if (!limit) {
      throw ParameterError("The login_timeout must be a number of seconds >= 0 (0: no limit)", "login_timeout",
                           "a number of seconds, 0 or more");
    }
    state_->timeout = *limit;
  }
  // Login runs last, once the URL and limits are set; a reply field of the wrong kind becomes
  // OperationalError.
  reading_replies([&] { state_->login(config); });
}

RestSession::~RestSession() = default;

Rows RestSession::sql(std::string_view statement, const std::vector<vexo::Value>& bindings) {
  // One statement at a time per session; Running then makes it reachable by cancel().
  std::lock_guard lock(mutex_);
  State::Running running(*state_, nullptr);
  return reading_replies(
      [&] { return state_->rows_of(state_->execute(statement, bindings, false, running.stop()), running.stop()); });
}

Rows RestSession::sql(std::string_view statement, const std::vector<vexo::Value>& bindings,
                      Cancellation& cancellation) {
  std::lock_guard lock(mutex_);
  State::Running running(*state_, &cancellation);
  return reading_replies(
      [&] { return state_->rows_of(state_->execute(statement, bindings, false, running.stop()), running.stop()); });
}

std::vector<PutResult> RestSession::put(const std::string& local_path, std::string_view stage_location,
                                        const PutOptions& options) {
  return put_with(local_path, stage_location, options, nullptr);
}

std::vector<PutResult> RestSession::put(const std::string& local_path, std::string_view stage_location,
                                        const PutOptions& options, Cancellation& cancellation) {
  return put_with(local_path, stage_location, options, &cancellation);
}

std::vector<PutResult> RestSession::put_with(const std::string& local_path, std::string_view stage_location,
                                             const PutOptions& options, Cancellation* cancellation) {
  // Checked before taking the lock, so a bad location fails at once.
  check_stage_location(stage_location);
  std::lock_guard lock(mutex_);
  State::Running running(*state_, cancellation);
  const std::string absolute = std::filesystem::absolute(local_path).string();
  const std::string statement = "PUT " + quote_literal("file://" + absolute) + " " + std::string(stage_location) +
                                " AUTO_COMPRESS=" + (options.auto_compress ? "TRUE" : "FALSE") +
                                " OVERWRITE=" + (options.overwrite ? "TRUE" : "FALSE");
  return reading_replies([&] {
    // At most two PUT runs: a stage token that expires during the upload runs the PUT once more
    // for fresh credentials, and a second expiry is a SqlError.
    for (int attempt = 0;; ++attempt) {
      json data = state_->execute(statement, {}, true, running.stop());
      if (data.value("command", "") != "UPLOAD") {
        throw SqlError("The PUT reply does not describe an upload", "", "", data.value("queryId", ""));
      }
      try {
        return detail::upload_file(data, absolute, options, state_->stage_endpoint,
                                   state_->upload_limits(running.stop().signal));
      } catch (const detail::ExpiredStageToken&) {
        if (attempt >= 1) throw SqlError("The stage credentials expired during the upload");
        state_->debug("Stage credentials expired; running the PUT again");
      }
    }
  });
}

void RestSession::close() {
  std::lock_guard lock(mutex_);
  // Closing twice does nothing the second time; a throwing call leaves the session open.
  if (state_->closed) return;
  json reply = state_->call({.method = "POST",
                             .path = "/session",
                             .query = "delete=true&requestId=" + uuid4(),
                             .body = std::string("{}"),
                             .auth_token = state_->token});
  const std::string code = State::code_of(reply);
  // Wrapped because "success" may be of the wrong kind; a 390112 reply also counts as closed.
  if (!reading_replies([&] { return reply.value("success", false); }) && code != "390112") {
    throw DatabaseError("The Snowflake session could not be closed (code " + code + ")", code);
  }
  state_->closed = true;
}

void RestSession::cancel() {
  // Takes only current_mutex, not mutex_, so it can run while sql or put holds the session; with
  // nothing running it does nothing.
  std::lock_guard lock(state_->current_mutex);
  if (state_->current) state_->current->cancel();
}

// The sessionId of the login reply, 0 when the reply gave none.
std::int64_t RestSession::session_id() const { return state_->session_id; }

}  // namespace vexo::snowflake
