// FakeSession: an in-process Snowflake session for engine tests. It records
// every statement with its bindings, every put (the file's bytes copied at
// the put) and every close; results and failures are scripted per statement
// prefix.
//
//   auto session = std::make_shared<vexo::testing::FakeSession>();
//   session->script("SELECT", [](const auto&) { return Rows{{R"({"text":"hi"})"}}; });
//   session->fail("REMOVE");                      // SqlError every time
//   config.set("connection", vexo::snowflake::session_value(session));
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/snowflake/session.h"

namespace vexo::testing {

class FakeSession : public vexo::snowflake::Session {
 public:
  struct Statement {
    std::string sql;
    std::vector<vexo::Value> bindings;
  };
  struct Put {
    std::string local_path, stage_location, file_name, bytes;
    bool auto_compress = true;
  };
  // Answers a statement (or throws its failure).
  using Reply = std::function<vexo::snowflake::Rows(const Statement&)>;

  // Statements that start with `prefix` answer through `reply`; the latest
  // matching script wins. Unscripted statements return no rows.
  void script(std::string prefix, Reply reply);
  // Statements that start with `prefix` raise SqlError, the next `times`
  // times (negative: always), then run as before.
  void fail(std::string prefix, int times = -1);
  // The next `times` puts (negative: all) raise `error`, SqlError by default.
  void fail_put(int times = -1, std::function<void()> error = {});
  // The next `times` closes raise DatabaseError.
  void fail_close(int times = 1);

  vexo::snowflake::Rows sql(std::string_view statement, const std::vector<vexo::Value>& bindings = {}) override;
  std::vector<vexo::snowflake::PutResult> put(const std::string& local_path, std::string_view stage_location,
                                              const vexo::snowflake::PutOptions& options = {}) override;
  void close() override;

  std::vector<Statement> statements() const;
  // The statements that start with `prefix`.
  std::vector<Statement> statements(std::string_view prefix) const;
  std::vector<Put> puts() const;
  int closes() const;

 private:
  struct Script {
    std::string prefix;
    Reply reply;
    int times;
  };
  mutable std::mutex mutex_;
  std::vector<Script> scripts_;
  std::vector<Statement> statements_;
  std::vector<Put> puts_;
  int put_failures_ = 0;
  std::function<void()> put_error_;
  int close_failures_ = 0;
  int closes_ = 0;
};

}  // namespace vexo::testing
