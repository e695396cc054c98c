// A blocking Snowflake session: SQL with bound parameters, file upload to a
// stage, closing. create_session() builds one from connection parameters (the
// connector's names: account, user, password, role, warehouse, database,
// schema, authenticator, private_key, private_key_file, private_key_file_pwd,
// token, host, port, protocol, connection_name), or hands back the Session
// given under "connection". An application that runs inside Snowflake
// registers its session with set_active_session(); get_active_session()
// returns it.
//
//   auto session = vexo::snowflake::create_session(
//       {{"account", "acme"}, {"user", "ann"}, {"password", secret}});
//   vexo::snowflake::Rows rows = session->sql("SELECT ?", {vexo::Value("hi")});
//   session->put("/tmp/d/a.wav", "@my_stage", {.auto_compress = false});
//   session->close();
//
// Every call blocks the calling thread: run it through vexo_core::asyncify
// from a coroutine; a Cancellation stops a statement from another thread.
// Failures: DatabaseError and its kinds OperationalError (the network, the
// host or the account cannot be reached, a reply is malformed, a statement
// outlived the session's time-out) and SqlError (a statement failed);
// SessionError (no active session). No message holds a password, token, key
// or stage credential.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/value/value.h"

namespace vexo::snowflake {

// ---------------------------------------------------------------- errors --

// Root of the connector's failures.
class DatabaseError : public vexo::RuntimeError {
 public:
  explicit DatabaseError(std::string message, std::string code = {})
      : vexo::RuntimeError(std::move(message)), code_(std::move(code)) {}
  std::string type_name() const override { return "DatabaseError"; }
  // The service's six-digit error code, when it sent one.
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

// The network, the host or the account could not be reached.
class OperationalError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
  std::string type_name() const override { return "OperationalError"; }
};

// A statement failed: the service's code, SQL state and query id.
class SqlError : public DatabaseError {
 public:
  SqlError(std::string message, std::string code = {}, std::string sql_state = {},
           std::string query_id = {})
      : DatabaseError(std::move(message), std::move(code)),
        sql_state_(std::move(sql_state)),
        query_id_(std::move(query_id)) {}
  std::string type_name() const override { return "SqlError"; }
  const std::string& sql_state() const noexcept { return sql_state_; }
  const std::string& query_id() const noexcept { return query_id_; }

 private:
  std::string sql_state_;
  std::string query_id_;
};

// No active session is registered.
class SessionError : public vexo::RuntimeError {
 public:
  using vexo::RuntimeError::RuntimeError;
  std::string type_name() const override { return "SessionError"; }
};

// --------------------------------------------------------------- session --

// A result row: each cell null or text, as the service sends JSON results
// (numbers, dates and JSON values arrive as their text).
using Row = std::vector<vexo::Value>;
using Rows = std::vector<Row>;

struct PutOptions {
  // Gzip the file on the way (the staged name gains ".gz").
  bool auto_compress = true;
  // Replace a staged file of the same name; otherwise such a file is SKIPPED.
  bool overwrite = false;
};

// What one uploaded file became.
struct PutResult {
  std::string source{}, target{};
  std::uint64_t source_size = 0, target_size = 0;
  std::string source_compression{}, target_compression{};
  std::string status{};  // "UPLOADED" or "SKIPPED"
  std::string message{};
};

// Stops one statement from another thread (see Session::sql). Cancelling
// twice is cancelling once; every member may be called from any thread.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const;
  // Blocks for `wait`, or less when cancel() is called; true when cancelled.
  bool wait_for(std::chrono::milliseconds wait) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
};

class Session {
 public:
  virtual ~Session() = default;

  // Runs one statement to its end and returns all its rows. `bindings` fill
  // the statement's "?" markers in order (null, text, integers, floats and
  // booleans); they never become SQL text.
  virtual Rows sql(std::string_view statement, const std::vector<vexo::Value>& bindings = {}) = 0;
  // The same, ended early once `cancellation` is cancelled: the service is
  // asked to abort the statement and the call throws
  // std::system_error(ECANCELED). A session that cannot stop a statement runs
  // it to its end, as this default does.
  virtual Rows sql(std::string_view statement, const std::vector<vexo::Value>& bindings,
                   Cancellation& cancellation) {
    (void)cancellation;
    return sql(statement, bindings);
  }
  // Uploads the local file to `stage_location` ("@stage" or "@stage/dir").
  virtual std::vector<PutResult> put(const std::string& local_path, std::string_view stage_location,
                                     const PutOptions& options = {}) = 0;
  // Ends the session; later calls fail with DatabaseError.
  virtual void close() = 0;
};

// Settings of sessions that create_session() opens.
struct SessionOptions {
  // Receives the library's debug lines (an ignored key, a retry); none: dropped.
  std::function<void(const std::string&)> debug{};
  // Attempts of a request answered 5xx, 408 or 429 before it fails.
  int max_retries = 5;
  // Waits between attempts and between polls of a running query; none: sleeps.
  std::function<void(std::chrono::milliseconds)> sleep{};
};

// A Session as a value, for the "connection" parameter of create_session().
inline vexo::Value session_value(std::shared_ptr<Session> session) {
  return vexo::Value::object(std::move(session), "Session");
}

// The session for connection parameters (a Session handle under "connection",
// made by session_value(), is returned as that very session). A password, key or token in `config`
// never reaches a message or a debug line.
std::shared_ptr<Session> create_session(const vexo::Map& config, const SessionOptions& options = {});

// The session registered by the hosting environment; SessionError when none.
std::shared_ptr<Session> get_active_session();
// Registers (or, with null, clears) the environment's active session.
void set_active_session(std::shared_ptr<Session> session);

}  // namespace vexo::snowflake
