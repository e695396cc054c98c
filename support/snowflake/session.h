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
// from a coroutine; a Cancellation stops a statement or an upload from
// another thread. Every request has a connect limit and a whole-request limit
// (SessionOptions), also when the caller sets no login_timeout.
// Failures: DatabaseError and its kinds OperationalError (the network, the
// host or the account cannot be reached, a request outlived its limit, a
// reply is malformed, a statement outlived the session's time-out),
// ParameterError (a connection parameter the session cannot use) and
// SqlError (a statement failed); SessionError (no active session). No
// message holds a password, token, key or stage credential.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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

// A connection parameter holds a value the session cannot use (a negative
// login_timeout, say); parameter() names it, requirement() says what it
// must be. Neither holds the value given.
class ParameterError : public DatabaseError {
 public:
  ParameterError(std::string message, std::string parameter, std::string requirement)
      : DatabaseError(std::move(message)), parameter_(std::move(parameter)), requirement_(std::move(requirement)) {}
  std::string type_name() const override { return "ParameterError"; }
  const std::string& parameter() const noexcept { return parameter_; }
  const std::string& requirement() const noexcept { return requirement_; }

 private:
  std::string parameter_;
  std::string requirement_;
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

// Stops one statement or upload from another thread (see Session::sql and
// Session::put). Cancelling twice is cancelling once; every member may be
// called from any thread.
class Cancellation {
 public:
  void cancel();
  bool cancelled() const;
  // Blocks for `wait`, or less when cancel() is called; true when cancelled.
  bool wait_for(std::chrono::milliseconds wait) const;
  // Calls `action` when cancel() is called (on cancel()'s thread), or at once
  // when it already was, for as long as the returned handle is kept; it ends
  // a wait of another kind (a request in flight). Drop the handle before the
  // Cancellation goes.
  [[nodiscard]] std::shared_ptr<void> on_cancel(std::function<void()> action);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool cancelled_ = false;
  std::uint64_t next_action_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> actions_;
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
  // The same, ended early once `cancellation` is cancelled: the upload stops
  // where it is and the call throws std::system_error(ECANCELED); the file
  // may be on the stage already. A session that cannot stop an upload runs it
  // to its end, as this default does.
  virtual std::vector<PutResult> put(const std::string& local_path, std::string_view stage_location,
                                     const PutOptions& options, Cancellation& cancellation) {
    (void)cancellation;
    return put(local_path, stage_location, options);
  }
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
  // Limits of every request to Snowflake (login, statements and the polls of
  // a running one, token renewals, aborts, result chunks, close): connecting
  // (TLS included), 60 s, and the whole request, 120 s (the service answers a
  // statement or a poll within about 45 s, asking to poll again while the
  // query runs). A login_timeout above 0 lowers the whole-request limit to
  // itself; an abort is given at most 10 s. A request past its limit fails
  // with OperationalError, and a query it leaves running is aborted.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  // Limit of a stage upload (S3 or GCS), whose length follows the file's
  // size: the longest time without progress, 60 s; it connects within
  // connect_timeout.
  std::chrono::milliseconds upload_stall_timeout{std::chrono::seconds(60)};
  // A limit of zero or less stands for its default: no request goes without one.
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
