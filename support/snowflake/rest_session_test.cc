/*
 * Tests RestSession against a loopback FakeSnowflake that answers login, query, poll, token,
 * chunk, abort and stage-storage requests, with config_for pointing every request, stage uploads
 * included, at it. Most tests pass a sleep hook (no_sleep) so back-offs and poll waits return at
 * once while the requested waits are recorded; the cancellation and time-out tests keep real waits
 * to check timing. Each test builds its own fake, sets the fake's counters and hooks
 * (running_polls, server_errors, expire_on_polls, stalls, replace_reply, ...) before the call
 * under test, then checks what the fake recorded: logins, queries, aborted request ids and stage
 * files. Case tables run under SCOPED_TRACE so a failure names its case.
 */
#include "support/snowflake/rest_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "testing/cloud_fakes.h"
#include "testing/snowflake_fakes.h"

namespace vexo::snowflake {
namespace {

using vexo::testing::FakeSnowflake;
using vexo::testing::ScopedEnv;
using vexo::testing::TempDir;

// Builds a password login to the fake over plain HTTP on loopback, with stage uploads sent to the
// fake's S3 endpoint; `extra` is merged last by update, so a case can replace any key, as the
// key-pair and token cases do by setting password to nullptr.
vexo::Map config_for(const FakeSnowflake& sf, vexo::Map extra = {}) {
  vexo::Map config{{"account", "acme"},  {"user", "ann"},          {"password", FakeSnowflake::kPassword},
                   {"host", "127.0.0.1"}, {"port", sf.port()},      {"protocol", "http"},
                   {"stage_endpoint", sf.s3_endpoint()}};
  config.update(extra);
  return config;
}

// The sleep hook returns at once; when `waits` is given, each requested wait is appended to it so
// a test can check back-off lengths. The vector is captured by pointer and must outlive the
// session.
SessionOptions no_sleep(std::vector<std::chrono::milliseconds>* waits = nullptr) {
  return {.sleep = [waits](std::chrono::milliseconds d) {
    if (waits) waits->push_back(d);
  }};
}

// Every case logs a new session into the same fake, so logins().back() is the login of the current
// case.
TEST(RestSessionTest, LogsInWithEachAuthenticatorTheServiceVerifies) {
  FakeSnowflake sf;
  TempDir dir;
  // The key file is written encrypted, so the file case must also pass the pass phrase.
  const std::string key_file = dir.write("rsa_key.p8", sf.private_key_pem(/*encrypted=*/true));
  struct Case {
    const char* label;
    vexo::Map params;
    std::string authenticator;
  } cases[] = {
      {"password", {}, ""},
      {"key file with pass phrase",
       {{"password", nullptr}, {"private_key_file", key_file}, {"private_key_file_pwd", FakeSnowflake::kKeyPassphrase}},
       "SNOWFLAKE_JWT"},
      {"key PEM", {{"password", nullptr}, {"authenticator", "SNOWFLAKE_JWT"}, {"private_key", sf.private_key_pem(false)}},
       "SNOWFLAKE_JWT"},
      {"oauth", {{"password", nullptr}, {"authenticator", "oauth"}, {"token", FakeSnowflake::kOAuthToken}}, "OAUTH"},
      {"pat",
       {{"password", nullptr}, {"authenticator", "PROGRAMMATIC_ACCESS_TOKEN"}, {"token", FakeSnowflake::kPat}},
       "PROGRAMMATIC_ACCESS_TOKEN"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    vexo::Map config = config_for(sf, c.params);
    // Role and schema are set on every case to check that they travel with the login request
    // whatever the authenticator.
    config.set("role", "ANALYST");
    config.set("schema", "PUBLIC");
    RestSession session(config, no_sleep());
    EXPECT_EQ(session.session_id(), 4242);
    // A login counts only if a statement then runs with the token it gave.
    EXPECT_EQ(session.sql("SELECT 1"), (Rows{{vexo::Value("ok")}}));
    ASSERT_FALSE(sf.logins().empty());
    // The password case is expected to send an empty authenticator, the others the names listed in
    // the table.
    EXPECT_EQ(sf.logins().back().authenticator, c.authenticator);
    EXPECT_EQ(sf.logins().back().role, "ANALYST");
    EXPECT_EQ(sf.logins().back().schema, "PUBLIC");
  }
}

TEST(RestSessionTest, LoginFailuresAreDatabaseErrorsWithoutSecrets) {
  FakeSnowflake sf;
  TempDir dir;
  const std::string key_file = dir.write("rsa_key.p8", sf.private_key_pem(true));
  // A FIFO nobody writes to reads as empty at once; a NUL cuts no path short.
  const std::string fifo = dir.path() + "/key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The explicit length keeps the embedded NUL; the const char* constructor would stop at it and
  // yield a path that works.
  const std::string with_nul = key_file + std::string("\0.pem", 5);
  struct Case {
    const char* label;
    vexo::Map params;
    bool operational;
    std::string text;
  } cases[] = {
      {"wrong password", {{"password", "wrong-secret"}}, false, "390100"},
      {"key file a FIFO without a writer",
       {{"private_key_file", fifo}, {"private_key_file_pwd", FakeSnowflake::kKeyPassphrase}}, false, "needs private_key"},
      {"key file path with a NUL",
       {{"private_key_file", with_nul}, {"private_key_file_pwd", FakeSnowflake::kKeyPassphrase}}, false,
       "private key file cannot be read"},
      {"wrong pass phrase", {{"private_key_file", key_file}, {"private_key_file_pwd", "bad-secret"}}, false, ""},
      {"unsupported authenticator", {{"authenticator", "externalbrowser"}}, false, "not supported"},
      {"refused port", {{"port", 1}}, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      RestSession session(config_for(sf, c.params), no_sleep());
      ADD_FAILURE() << "logged in";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(dynamic_cast<const OperationalError*>(&e) != nullptr, c.operational) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      // The wrong password and the wrong pass phrase both contain "secret", so any message that
      // echoes a credential fails here.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

TEST(RestSessionTest, QueriesBindPollRenewAndReadChunks) {
  FakeSnowflake sf;
  RestSession session(config_for(sf), no_sleep());
  // Positional bindings are sent keyed "1" to "4", each with a type and a value in text form; an
  // empty Value must be sent as a JSON null value.
  std::vector<vexo::Value> bindings{vexo::Value("@st/a b.wav"), vexo::Value(7), vexo::Value(true), vexo::Value()};
  session.sql("SELECT ?, ?, ?, ?", bindings);
  auto sent = nlohmann::json::parse(sf.queries().back().bindings_json);
  EXPECT_EQ(sent["1"], (nlohmann::json{{"type", "TEXT"}, {"value", "@st/a b.wav"}}));
  EXPECT_EQ(sent["2"], (nlohmann::json{{"type", "FIXED"}, {"value", "7"}}));
  EXPECT_EQ(sent["3"], (nlohmann::json{{"type", "BOOLEAN"}, {"value", "true"}}));
  EXPECT_TRUE(sent["4"]["value"].is_null());

  // An expired token is renewed with the master token and the query resent.
  sf.expire_session_token();
  EXPECT_EQ(session.sql("SELECT 2").size(), 1u);
  // One renewal proves the second statement was resent after the 390112 reply, not failed.
  EXPECT_EQ(sf.renewals(), 1);

  // A running query is polled to its end.
  sf.running_polls = 3;
  EXPECT_EQ(session.sql("SELECT 3"), (Rows{{vexo::Value("ok")}}));
  // The counter reaching 0 shows the session kept polling until the fake stopped answering
  // "running".
  EXPECT_EQ(sf.running_polls.load(), 0);

  // A token that expires while the query runs is renewed, and the same
  // query's result is polled again (the 390112 reply names no query).
  sf.running_polls = 2;
  // The token expires while the query is still running, so the renewal happens between polls
  // rather than before the first request.
  sf.expire_on_polls = 1;
  EXPECT_EQ(session.sql("SELECT 4"), (Rows{{vexo::Value("ok")}}));
  EXPECT_EQ(sf.renewals(), 2);
  EXPECT_EQ(sf.running_polls.load(), 0);

  // Result chunks (gzip, SSE-C key) follow the first rowset.
  EXPECT_EQ(session.sql("SELECT CHUNKED"),
            (Rows{{vexo::Value("1"), vexo::Value("a")}, {vexo::Value("2"), vexo::Value()}, {vexo::Value("3"), vexo::Value("x")}}));

  auto queries = sf.queries();
  // Sequence ids must rise strictly over every query the session sent, resends after a renewal
  // included.
  for (std::size_t i = 1; i < queries.size(); ++i) EXPECT_GT(queries[i].sequence_id, queries[i - 1].sequence_id);

  // Per the header, a reply in any result format but JSON is a SqlError; this statement is
  // expected to draw such a reply from the fake.
  EXPECT_THROW(session.sql("SELECT ARROW"), SqlError);
  // A string returned from on_query replaces the fake's reply; this one is a failure whose code,
  // sqlState and queryId the SqlError must carry through unchanged.
  sf.on_query = [](const FakeSnowflake::Query&) -> std::optional<std::string> {
    return R"({"success": false, "code": "002003", "message": "Object does not exist",
              "data": {"sqlState": "42S02", "queryId": "q-9"}})";
  };
  try {
    session.sql("SELECT * FROM missing");
    ADD_FAILURE();
  } catch (const SqlError& e) {
    EXPECT_EQ(e.code(), "002003");
    EXPECT_EQ(e.sql_state(), "42S02");
    EXPECT_EQ(e.query_id(), "q-9");
  }
}

TEST(RestSessionTest, RetriesUnavailableServiceABoundedNumberOfTimes) {
  FakeSnowflake sf;
  std::vector<std::chrono::milliseconds> waits;
  RestSession session(config_for(sf), no_sleep(&waits));
  // Two 503 replies in a row give two back-offs and then success; each wait must fall within the 1
  // s to 16 s range of the back-off schedule.
  sf.server_errors = 2;
  EXPECT_EQ(session.sql("SELECT 1").size(), 1u);
  ASSERT_EQ(waits.size(), 2u);
  for (auto w : waits) {
    EXPECT_GE(w.count(), 1000);
    EXPECT_LE(w.count(), 16000);
  }
  // 100 failures exceed the retry bound, so the call must give up with OperationalError rather
  // than retry forever.
  sf.server_errors = 100;
  EXPECT_THROW(session.sql("SELECT 1"), OperationalError);
}

// The service keeps answering 503: to the query itself, to the polls of it
// once it runs, or to the renewal of a token that expired while it runs. A
// cancellation that comes as the first back-off starts ends the call at
// once, where the back-offs left (1 s, then up to 2, 4, 8 and 16 s) would
// otherwise run, and the query is aborted by the request id it was sent
// with: even a query request answered 503 may have been taken.
TEST(RestSessionTest, ACancellationCutsTheRetryBackOffShort) {
  struct Case {
    const char* label;
    std::function<void(FakeSnowflake&)> unavailable;
  } cases[] = {
      {"query request", [](FakeSnowflake& sf) { sf.server_errors = 100; }},
      {"result poll",
       [](FakeSnowflake& sf) {
         // The failures start only once the query is reported running, so the query request itself
         // succeeds and the polls are what get 503.
         sf.keeps_running = [&sf](const FakeSnowflake::Query&) {
           sf.server_errors = 100;
           return true;
         };
       }},
      {"token renewal while polling",
       [](FakeSnowflake& sf) {
         sf.keeps_running = [&sf](const FakeSnowflake::Query&) {
           // The next poll reports an expired token and every renewal attempt then gets 503, so
           // the back-off happens inside the renewal.
           sf.expire_on_polls = 1;
           sf.renewal_errors = 100;
           return true;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSnowflake sf;
    Cancellation cancellation;
    std::promise<void> backing_off;
    std::atomic<bool> announced{false};
    // exchange makes set_value run once; a second set_value on the promise would throw, and
    // announce is called both by the debug hook and after the call.
    auto announce = [&] {
      if (!announced.exchange(true)) backing_off.set_value();
    };
    // The debug line containing "retrying in" is the signal that a back-off is about to start.
    SessionOptions options{.debug = [&](const std::string& line) {
      if (line.find("retrying in") != std::string::npos) announce();
    }};
    // The options carry no sleep hook, so back-offs wait for real and only the cancellation can
    // end them early.
    RestSession session(config_for(sf), options);  // real waits
    c.unavailable(sf);
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      backing_off.get_future().wait();
      cancelled_at = std::chrono::steady_clock::now();
      cancellation.cancel();
    });
    try {
      session.sql("SELECT 1", {}, cancellation);
      ADD_FAILURE() << "finished";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::operation_canceled);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    const auto ended = std::chrono::steady_clock::now();
    announce();  // releases the canceller should no back-off have started
    canceller.join();
    // If no back-off had begun, cancelled_at is set after `ended` and the difference is negative,
    // while the abort check below still catches the failure.
    EXPECT_LT(ended - cancelled_at, std::chrono::seconds(5));
    ASSERT_FALSE(sf.query_request_ids().empty());
    // Exactly one abort is expected, carrying the id of the first query request the fake recorded.
    EXPECT_EQ(sf.aborted(), std::vector<std::string>{sf.query_request_ids().front()});
  }
}

// Each kind of request the session makes, held by the fake: it ends at its
// limit (the settings' short limits), or at once when the statement or
// upload is cancelled (limits of 30 s that only a lost cancellation would
// reach), and a query it leaves running is aborted at the service by the
// request id it was sent with.
TEST(RestSessionTest, AStalledRequestEndsAtItsLimitOrItsCancellationAndItsQueryIsAborted) {
  enum Step { kLogin, kStatement, kChunkedStatement, kPut, kClose };
  struct Case {
    const char* label;
    Step step;
    std::string held;  // requests whose path starts with it are held
    std::function<void(FakeSnowflake&)> setup;
    bool aborted;       // the statement is aborted at the service
    bool storage;       // a stage upload: past its limit it is a SqlError
  } cases[] = {
      {"login", kLogin, "/session/v1/login-request", nullptr, false, false},
      {"statement", kStatement, "/queries/v1/query-request", nullptr, true, false},
      {"result poll", kStatement, "/queries/01b-", [](FakeSnowflake& sf) { sf.running_polls = 1; }, true, false},
      {"token renewal while polling", kStatement, "/session/token-request",
       [](FakeSnowflake& sf) {
         sf.running_polls = 1;
         sf.expire_on_polls = 1;
       },
       true, false},
      {"result chunk", kChunkedStatement, "/chunk/", nullptr, false, false},
      {"PUT statement", kPut, "/queries/v1/query-request", nullptr, true, false},
      {"S3 upload", kPut, "/s3/", nullptr, false, true},
      {"GCS upload", kPut, "/gcs/", [](FakeSnowflake& sf) { sf.stage_type = "GCS"; }, false, true},
      {"close", kClose, "/session", nullptr, false, false},
  };
  TempDir dir;
  const std::string audio = dir.write("a.wav", "RIFF....WAVE");
  for (const Case& c : cases) {
    for (const bool cancelled : {false, true}) {
      if (cancelled && (c.step == kLogin || c.step == kClose)) continue;  // no cancellation there
      SCOPED_TRACE(std::string(c.label) + (cancelled ? ", cancelled" : ", at the limit"));
      FakeSnowflake sf;
      // The uncancelled runs rely on a 300 ms limit; the cancelled runs get 30 s, so only the
      // cancellation can end them in time.
      const auto limit = cancelled ? std::chrono::milliseconds(30'000) : std::chrono::milliseconds(300);
      SessionOptions options{.sleep = [](std::chrono::milliseconds) {},
                             .request_timeout = limit,
                             .upload_stall_timeout = limit};
      const std::string held = c.held;
      // Requests are held by path prefix, but "/session" must match exactly, since the login and
      // token paths also begin with it.
      auto holds = [held](const std::string& path) { return path.rfind(held, 0) == 0 && (held != "/session" || path == held); };
      Cancellation cancellation;
      std::thread canceller([&] {
        // Only in the cancelled runs does this thread wait for the fake to hold a request and then
        // cancel; otherwise it ends at once.
        if (cancelled && sf.wait_for_stalled()) cancellation.cancel();
      });
      std::exception_ptr outcome;
      try {
        // Login is held from the start; every other step is held only after login and the CREATE
        // STAGE have gone through.
        if (c.step == kLogin) sf.stalls = holds;
        RestSession session(config_for(sf), options);
        session.sql("CREATE OR REPLACE TEMP STAGE st ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
        // Setup runs before the hold is set, so poll and renewal cases reach the held path only
        // once the statement under test runs.
        if (c.setup) c.setup(sf);
        sf.stalls = holds;
        if (c.step == kStatement || c.step == kChunkedStatement) {
          session.sql(c.step == kChunkedStatement ? "SELECT CHUNKED" : "SELECT 1", {}, cancellation);
        } else if (c.step == kPut) {
          session.put(audio, "@st", {.auto_compress = false}, cancellation);
        } else {
          session.close();
        }
        ADD_FAILURE() << "the held request was answered";
      } catch (...) {
        outcome = std::current_exception();
      }
      if (!cancelled) sf.release_stalled();  // the canceller waits no longer
      canceller.join();
      // Expected outcomes: a cancelled run throws ECANCELED; a stalled stage upload past its limit
      // is a SqlError; every other limit is an OperationalError.
      try {
        if (outcome) std::rethrow_exception(outcome);
      } catch (const std::system_error& e) {
        EXPECT_TRUE(cancelled) << e.what();
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
      } catch (const SqlError& e) {
        EXPECT_TRUE(!cancelled && c.storage) << e.what();
      } catch (const OperationalError& e) {
        EXPECT_TRUE(!cancelled && !c.storage) << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << vexo::exception_type_name(e) << ": " << e.what();
      }
      if (c.aborted) {
        ASSERT_FALSE(sf.query_request_ids().empty());
        // back() is the statement under test, not the earlier CREATE STAGE; the login, chunk,
        // upload and close cases leave no running query and expect no abort.
        EXPECT_EQ(sf.aborted(), std::vector<std::string>{sf.query_request_ids().back()});
      } else {
        EXPECT_TRUE(sf.aborted().empty());
      }
    }
  }
}

TEST(RestSessionTest, CancelAbortsThePolledQuery) {
  FakeSnowflake sf;
  std::atomic<RestSession*> target{nullptr};
  // The hook cancels on the first wait, which is a poll wait, since never_finish keeps the query
  // running.
  SessionOptions options{.sleep = [&](std::chrono::milliseconds) {
    if (auto* s = target.load()) s->cancel();
  }};
  RestSession session(config_for(sf), options);
  // The target is set only after login, so nothing before the statement can trigger the cancel.
  target = &session;
  sf.never_finish = true;
  try {
    session.sql("SELECT SYSTEM$WAIT(100)");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::operation_canceled);
  }
  ASSERT_EQ(sf.aborted().size(), 1u);
  EXPECT_EQ(sf.aborted()[0], sf.queries().back().request_id);
}

TEST(RestSessionTest, AStatementEndsWhenItsCancellationIsCancelled) {
  FakeSnowflake sf;
  RestSession session(config_for(sf));  // real waits between polls
  Cancellation cancellation;
  sf.never_finish = true;
  // The cancellation fires while the fake handles the query request; nullopt keeps the fake's
  // usual reply, so the statement is running when the real poll wait starts.
  sf.on_query = [&](const FakeSnowflake::Query&) -> std::optional<std::string> {
    cancellation.cancel();
    return std::nullopt;
  };
  try {
    session.sql("SELECT SYSTEM$WAIT(100)", {}, cancellation);
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::operation_canceled);
  }
  ASSERT_EQ(sf.aborted().size(), 1u);
  EXPECT_EQ(sf.aborted()[0], sf.queries().back().request_id);
  // The session goes on; the cancellation belonged to that statement only.
  sf.never_finish = false;
  sf.on_query = nullptr;
  // A later statement without a cancellation must run normally on the same session.
  EXPECT_EQ(session.sql("SELECT 1").size(), 1u);
}

TEST(RestSessionTest, PollingARunningQueryEndsAtTheSessionTimeOut) {
  FakeSnowflake sf;
  // With real waits, this test takes about the 5 s time-out before polling gives up.
  RestSession session(config_for(sf, {{"login_timeout", 5}}));
  sf.never_finish = true;
  try {
    session.sql("SELECT SYSTEM$WAIT(100)");
    ADD_FAILURE();
  } catch (const OperationalError& e) {
    // The message states the time-out in seconds as configured.
    EXPECT_EQ(std::string(e.what()), "The Snowflake query did not finish within the time-out of 5 s");
  }
  ASSERT_EQ(sf.aborted().size(), 1u);
  // The query left running past the time-out is aborted by its request id.
  EXPECT_EQ(sf.aborted()[0], sf.queries().back().request_id);
}

// The login_timeout in seconds: NaN and negatives are refused as a bad
// connection setting; an endless one is no limit in effect, also where a
// running query's polls count it down from the clock.
TEST(RestSessionTest, ALoginTimeoutIsCheckedAndAnEndlessOneIsNoLimit) {
  FakeSnowflake sf;
  for (const vexo::Value& refused :
       {vexo::Value(std::numeric_limits<double>::quiet_NaN()), vexo::Value(-1.0), vexo::Value("30")}) {
    SCOPED_TRACE(vexo::repr(refused));
    try {
      RestSession session(config_for(sf, {{"login_timeout", refused}}), no_sleep());
      ADD_FAILURE() << "logged in";
    } catch (const ParameterError& e) {
      EXPECT_EQ(std::string(e.what()), "The login_timeout must be a number of seconds >= 0 (0: no limit)");
      EXPECT_EQ(e.parameter(), "login_timeout");
      EXPECT_EQ(e.requirement(), "a number of seconds, 0 or more");
    }
  }
  // The refusals happen before any request, so the fake saw no login.
  EXPECT_TRUE(sf.logins().empty());
  // 1e300 s added to a clock time would overflow any duration, so it must behave like infinity, as
  // no limit, when the polls below are timed.
  for (double endless : {std::numeric_limits<double>::infinity(), 1e300}) {
    SCOPED_TRACE(endless);
    RestSession session(config_for(sf, {{"login_timeout", endless}}), no_sleep());
    sf.running_polls = 2;
    EXPECT_EQ(session.sql("SELECT 1"), (Rows{{vexo::Value("ok")}}));
  }
}

// Replies of the wrong shape, at every step that reads one, end in the
// session's own error, never in an error of the JSON reader.
TEST(RestSessionTest, MalformedRepliesAreOperationalErrors) {
  enum Step { kLogin, kQuery, kRenewal, kClose };
  struct Case {
    const char* label;
    Step step;
    std::string path;  // requests whose path starts with it get `reply`
    std::string reply;
  } cases[] = {
      {"login: success without data", kLogin, "/session/v1/login-request", R"({"success": true, "code": null})"},
      {"login: data not an object", kLogin, "/session/v1/login-request", R"({"success": true, "data": "st-1"})"},
      {"login: success as text", kLogin, "/session/v1/login-request",
       R"({"success": "true", "data": {"token": "st-1-secret"}})"},
      {"login: session id as text", kLogin, "/session/v1/login-request",
       R"({"success": true, "data": {"token": "st-1-secret", "sessionId": "4242"}})"},
      {"query: success as text", kQuery, "/queries/v1/query-request", R"({"success": "true", "data": {}})"},
      {"query: numeric result URL", kQuery, "/queries/v1/query-request",
       R"({"success": false, "code": "333333", "data": {"queryId": "q-1", "getResultUrl": 7}})"},
      {"query: result URL of another host", kQuery, "/queries/v1/query-request",
       R"({"success": false, "code": "333333", "data": {"queryId": "q-1", "getResultUrl": "@evil.example/r"}})"},
      {"query: chunk entry not an object", kQuery, "/queries/v1/query-request",
       R"({"success": true, "data": {"rowset": [], "chunks": [3]}})"},
      {"query: chunk URL not text", kQuery, "/queries/v1/query-request",
       R"({"success": true, "data": {"rowset": [], "chunks": [{"url": 3}]}})"},
      {"query: chunk header not text", kQuery, "/queries/v1/query-request",
       R"({"success": true, "data": {"rowset": [], "chunks": [{"url": "http://127.0.0.1:1/c"}],
                                     "chunkHeaders": {"x-amz-server-side-encryption-customer-key": 5}}})"},
      {"query: result format not text", kQuery, "/queries/v1/query-request",
       R"({"success": true, "data": {"queryResultFormat": 1, "rowset": []}})"},
      {"failed query: SQL state not text", kQuery, "/queries/v1/query-request",
       R"({"success": false, "code": "002003", "data": {"sqlState": 42}})"},
      {"result poll: success as text", kQuery, "/queries/01b-", R"({"success": "false", "code": "000605"})"},
      {"renewal: success as text", kRenewal, "/session/token-request", R"({"success": "true", "data": {}})"},
      {"renewal: no data", kRenewal, "/session/token-request", R"({"success": true})"},
      {"close: success as text", kClose, "/session", R"({"success": "true"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSnowflake sf;
    // Only requests whose path starts with the case's prefix get the malformed reply; "/session"
    // must match exactly for the same reason as in the stall test.
    auto replace = [&c](const std::string& path) -> std::optional<std::string> {
      if (path.rfind(c.path, 0) == 0 && (c.path != "/session" || path == "/session")) return c.reply;
      return std::nullopt;
    };
    try {
      // Login cases get the bad reply from the first request; the others install it only after a
      // good login.
      if (c.step == kLogin) sf.replace_reply = replace;
      RestSession session(config_for(sf), no_sleep());
      sf.replace_reply = replace;
      // Expiring the token makes the next query trigger a renewal, which then reads the bad reply.
      if (c.step == kRenewal) sf.expire_session_token();
      // One running poll makes the session request the result path, which begins with this prefix
      // in the fake.
      if (c.path == "/queries/01b-") sf.running_polls = 1;
      if (c.step == kClose) {
        session.close();
      } else {
        session.sql("SELECT 1");
      }
      ADD_FAILURE() << "no error";
    } catch (const OperationalError& e) {
      // Every case must end in the same message, so no JSON library error or type leaks out.
      EXPECT_EQ(std::string(e.what()), "Snowflake sent a malformed reply");
    } catch (const std::exception& e) {
      ADD_FAILURE() << vexo::exception_type_name(e) << ": " << e.what();
    }
  }
}

TEST(RestSessionTest, TextThatIsNotUtf8IsRefusedBeforeItIsSent) {
  FakeSnowflake sf;
  RestSession session(config_for(sf), no_sleep());
  // The bound value contains byte 0xFF, which never occurs in UTF-8; the statement below ends on a
  // lead byte with no continuation byte.
  EXPECT_THROW(session.sql("SELECT ?", {vexo::Value(std::string("@st/\xff.wav"))}), vexo::ValueError);
  EXPECT_THROW(session.sql("SELECT '\xc3'"), vexo::ValueError);
  // Both refusals happen before sending, so the fake recorded no query.
  EXPECT_TRUE(sf.queries().empty());
}

std::string gunzip(const std::string& data) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib expect a gzip header rather than a raw zlib stream.
  inflateInit2(&z, 16 + MAX_WBITS);
  // The output buffer is fixed at 1 MiB, ample for the 70,000-byte clip used below, and trimmed to
  // total_out afterwards.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(RestSessionTest, PutUploadsToTheStageStorageTheReplyNames) {
  TempDir dir;
  std::string audio;
  // Bytes of i*31 taken mod 256 vary, so a corrupted, truncated or reordered upload would not
  // compare equal.
  for (int i = 0; i < 70'000; ++i) audio.push_back(static_cast<char>(i * 31));
  const std::string path = dir.write("clip.wav", audio);
  struct Case {
    const char* label;
    std::string stage_type;
    bool encryption;
    bool compress;
  } cases[] = {{"S3, client-side AES", "S3", true, false},
               {"S3, server-side only", "S3", false, false},
               {"GCS presigned, AES", "GCS", true, false},
               {"S3, gzip", "S3", true, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSnowflake sf;
    sf.stage_type = c.stage_type;
    sf.client_side_encryption = c.encryption;
    RestSession session(config_for(sf), no_sleep());
    session.sql("CREATE OR REPLACE TEMP STAGE st ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
    auto results = session.put(path, "@st", {.auto_compress = c.compress});
    const std::string name = c.compress ? "clip.wav.gz" : "clip.wav";
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, "UPLOADED");
    EXPECT_EQ(results[0].target, name);
    auto files = sf.stage_files();
    // Files are keyed by stage name and target, with .gz appended when the upload was compressed.
    ASSERT_TRUE(files.count("st/" + name));
    const auto& file = files["st/" + name];
    EXPECT_EQ(file.encrypted, c.encryption);
    EXPECT_TRUE(file.digest_ok);
    EXPECT_EQ(c.compress ? gunzip(file.bytes) : file.bytes, audio);
    if (c.encryption) {
      // S3 keeps the material description under an x-amz- header, GCS under a plain "matdesc" key;
      // both must carry the values checked below.
      auto matdesc = nlohmann::json::parse(file.metadata.at(c.stage_type == "S3" ? "x-amz-matdesc" : "matdesc"));
      EXPECT_EQ(matdesc["smkId"], "1234");
      EXPECT_EQ(matdesc["keySize"], "128");
    }
    // Uploading the same file again without overwrite is SKIPPED on S3 but uploaded again on GCS.
    EXPECT_EQ(session.put(path, "@st", {.auto_compress = c.compress})[0].status,
              c.stage_type == "S3" ? "SKIPPED" : "UPLOADED");
    session.sql("REMOVE @st/" + name);
    EXPECT_FALSE(sf.stage_files().count("st/" + name));
    session.close();
    // A second close must send no second request, and a statement after close must fail with
    // DatabaseError.
    session.close();
    EXPECT_EQ(sf.closes(), 1);
    EXPECT_THROW(session.sql("SELECT 1"), DatabaseError);
  }
}

TEST(RestSessionTest, PutRefusesUnsupportedStagesAndUnsafeLocationsAndRenewsStageCredentials) {
  TempDir dir;
  const std::string path = dir.write("a.wav", "RIFF....WAVE");
  FakeSnowflake sf;
  RestSession session(config_for(sf), no_sleep());
  session.sql("CREATE OR REPLACE TEMP STAGE st ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  // Refused are: no leading "@", a bare "@", a quote or semicolon, and a blank, each before any
  // PUT is sent.
  for (const char* location : {"st", "@", "@st'; DROP TABLE t; --", "@st dir"}) {
    EXPECT_THROW(session.put(path, location), vexo::ValueError) << location;
  }
  sf.stage_expired_tokens = 1;
  EXPECT_EQ(session.put(path, "@st", {.auto_compress = false, .overwrite = true})[0].status, "UPLOADED");
  // The first upload's stage credentials are expired, so the session reruns the PUT for fresh ones
  // before uploading.
  EXPECT_EQ(sf.queries().size(), 3u);  // CREATE, PUT, PUT again for fresh credentials
  for (const char* type : {"AZURE", "LOCAL_FS"}) {
    sf.stage_type = type;
    try {
      session.put(path, "@st");
      ADD_FAILURE();
    } catch (const SqlError& e) {
      // Stage types other than S3 and GCS are refused with a SqlError naming the type.
      EXPECT_EQ(std::string(e.what()), std::string("The stage type ") + type + " is not supported");
    }
  }
  EXPECT_THROW(session.put(path, "@missing_stage"), SqlError);
  // The file is read twice (digest, body): only a regular file, whole path.
  sf.stage_type = "S3";
  // An embedded NUL and a directory are both refused as SqlError rather than uploaded in part.
  EXPECT_THROW(session.put(path + std::string("\0.wav", 5), "@st"), SqlError);
  EXPECT_THROW(session.put(dir.path(), "@st"), SqlError);
}

TEST(RestSessionTest, ReadsNamedConnectionsAndIgnoresUnknownKeysWithADebugLine) {
  FakeSnowflake sf;
  TempDir home;
  {
    std::ofstream toml(home.path() + "/connections.toml");
    // The connection sets a warehouse so the login can be seen to have used this file.
    toml << "[work]\naccount = \"acme\"\nuser = \"ann\"\npassword = \"" << FakeSnowflake::kPassword
         << "\"\nhost = \"127.0.0.1\"\nport = " << sf.port() << "\nprotocol = \"http\"\nwarehouse = \"WH\"\n";
  }
  ScopedEnv env({{"SNOWFLAKE_HOME", home.path().c_str()}});
  std::vector<std::string> lines;
  SessionOptions options{.debug = [&](const std::string& line) { lines.push_back(line); }};
  // client_prefetch_threads is a connector parameter this session does not use, so it must produce
  // exactly one debug line naming it.
  auto session = create_session({{"connection_name", "work"}, {"client_prefetch_threads", 4}}, options);
  EXPECT_EQ(session->sql("SELECT 1").size(), 1u);
  EXPECT_EQ(sf.logins().back().warehouse, "WH");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("client_prefetch_threads"), std::string::npos);
  // No debug line may carry the password from the file.
  for (const auto& line : lines) EXPECT_EQ(line.find(FakeSnowflake::kPassword), std::string::npos);
  EXPECT_THROW(create_session({{"connection_name", "absent"}}), DatabaseError);
}

TEST(SessionTest, ConnectionHandleAndActiveSession) {
  EXPECT_THROW(get_active_session(), SessionError);
  FakeSnowflake sf;
  std::shared_ptr<Session> session = std::make_shared<RestSession>(config_for(sf), no_sleep());
  // A "connection" value made by session_value returns the same shared session; any other value is
  // a TypeError.
  EXPECT_EQ(create_session({{"connection", session_value(session)}}), session);
  EXPECT_THROW(create_session({{"connection", 3}}), vexo::TypeError);
  set_active_session(session);
  EXPECT_EQ(get_active_session(), session);
  // Setting nullptr clears the active session, so the next lookup fails again.
  set_active_session(nullptr);
  EXPECT_THROW(get_active_session(), SessionError);
}

// A 200 MiB encrypted PUT streams from the file and arrives whole (its memory
// growth is measured by bench/run_snowflake.sh, not asserted here).
TEST(RestSessionLargePutTest, LargePutStreamsFromTheFile) {
  TempDir dir;
  const std::string path = dir.path() + "/big.wav";
  {
    std::ofstream out(path, std::ios::binary);
    // The file is 200 blocks of 1 MiB, with each block's first byte set to its index so the blocks
    // differ.
    std::string block(1 << 20, 'a');
    for (int i = 0; i < 200; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  FakeSnowflake sf;
  // The fake keeps only the size and digest of uploads, not the 200 MiB of bytes.
  sf.keep_bytes = false;
  RestSession session(config_for(sf), no_sleep());
  session.sql("CREATE OR REPLACE TEMP STAGE st ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  session.put(path, "@st", {.auto_compress = false});
  auto file = sf.stage_files().at("st/big.wav");
  // 200u << 20 is 209,715,200 bytes, the whole file.
  EXPECT_EQ(file.size, 200u << 20);
  EXPECT_TRUE(file.digest_ok);
}

}  // namespace
}  // namespace vexo::snowflake
