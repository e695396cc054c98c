// The Snowflake session over the service's REST protocol (HTTPS, JSON):
// login by password, key pair (an RS256 JWT), OAuth or programmatic access
// token; queries with bound parameters, polled while they run, renewed when
// the session token expires, JSON results with their chunks; PUT to S3 or
// GCS stages with client-side AES; close.
//
//   vexo::snowflake::RestSession session({{"account", "acme"}, {"user", "ann"},
//                                         {"password", secret}});
//   auto rows = session.sql("SELECT CURRENT_ROLE()");
//
// Pitfalls it guards against:
// - Server-side failures arrive as HTTP 200 with success:false; the JSON code
//   decides (390112: renew the token and resend; 333333/333334: poll).
// - Results in any format but JSON are refused (SqlError), never misread.
// - 5xx, 408 and 429 are retried a bounded number of times, with a fresh
//   request_guid each time; an unreachable host is an OperationalError at once.
//   A cancelled statement waits out no back-off between them.
// - Every request has a connect limit and a whole-request limit
//   (SessionOptions: 60 s and 120 s by default, whatever login_timeout says;
//   stage uploads a stall limit instead of a whole one), and a cancellation
//   ends a request in flight at once.
// - A statement that fails or is cancelled after its first request went out
//   (in flight, during a back-off, a token renewal or the polls) is aborted
//   at the service by the request id it was sent with.
// - A running query is polled at the result path of the reply that said it
//   runs, also after a token renewal (whose 390112 reply names no query).
// - A reply whose fields have the wrong kinds (a text "success", a number
//   where a URL belongs, no "data" object) is an OperationalError, never a
//   JSON library error.
// - A running query is polled no longer than the session's time-out
//   ("login_timeout", which also lowers each request's limit to itself); then
//   it is aborted at the service and the call fails with OperationalError. A
//   NaN, negative or non-numeric login_timeout is refused (ParameterError); 0
//   sets no time-out of its own.
// - The stage path of a PUT is checked (no quote, semicolon or blank) before
//   it enters the statement; the local path is quoted with escapes.
// - Credentials, tokens and stage keys never reach a message or a debug line.
//
// Besides the connector's parameters, "stage_endpoint" (a base URL) sends
// every stage upload there instead of the storage service the PUT reply
// names (path-style for S3), so tests can use loopback fakes.
#pragma once

#include <memory>
#include <mutex>

#include "support/snowflake/session.h"

namespace vexo::snowflake {

class RestSession : public Session {
 public:
  // Logs in; DatabaseError (OperationalError when unreachable) on failure.
  explicit RestSession(const vexo::Map& config, SessionOptions options = {});
  ~RestSession() override;

  Rows sql(std::string_view statement, const std::vector<vexo::Value>& bindings = {}) override;
  // Polls, and backs off between retried requests, with waits that end as
  // soon as `cancellation` is cancelled; then the query is aborted at the
  // service.
  Rows sql(std::string_view statement, const std::vector<vexo::Value>& bindings,
           Cancellation& cancellation) override;
  std::vector<PutResult> put(const std::string& local_path, std::string_view stage_location,
                             const PutOptions& options = {}) override;
  // The PUT statement and the upload end as soon as `cancellation` is
  // cancelled.
  std::vector<PutResult> put(const std::string& local_path, std::string_view stage_location,
                             const PutOptions& options, Cancellation& cancellation) override;
  void close() override;

  // Interrupts the statement (or upload) being run (from any thread):
  // the service is asked to abort the query it runs and the waiting call throws
  // std::system_error(ECANCELED). Does nothing while no statement runs.
  void cancel();

  // The session id the service gave at login.
  std::int64_t session_id() const;

  struct State;

 private:
  std::vector<PutResult> put_with(const std::string& local_path, std::string_view stage_location,
                                  const PutOptions& options, Cancellation* cancellation);

  std::unique_ptr<State> state_;
  std::mutex mutex_;
};

// Where connections.toml is looked for: $SNOWFLAKE_HOME, else ~/.snowflake
// when it exists, else ~/.config/snowflake.
std::string connections_file_path();
// The parameters of connection `name` in that file; DatabaseError when the
// file or the connection is missing or unreadable.
vexo::Map read_connection(const std::string& name, const std::string& path = connections_file_path());

}  // namespace vexo::snowflake
