/*
 * Implements the scripted Snowflake session. sql, put and close each record their call under one
 * mutex, then consult the reply or failure state set by script, fail, fail_put and fail_close.
 * Scripts are scanned newest first, and a counted script stops matching once its count reaches
 * zero, which lets older scripts for the same prefix answer again. Replies and put errors are
 * copied out and invoked after the lock is released, so a reply may call the session's accessors
 * without deadlocking.
 */
#include "testing/fake_snowflake_session.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexo::testing {

namespace sf = vexo::snowflake;

void FakeSession::script(std::string prefix, Reply reply) {
  std::lock_guard lock(mutex_);
  // -1 marks a script that is never used up; only positive counts go down.
  scripts_.push_back({std::move(prefix), std::move(reply), -1});
}

void FakeSession::fail(std::string prefix, int times) {
  std::lock_guard lock(mutex_);
  // A failing script is an ordinary script whose reply throws, so it competes with the scripts
  // from script() by recency.
  scripts_.push_back({std::move(prefix),
                      [](const Statement&) -> sf::Rows {
                        throw sf::SqlError("SQL compilation error (scripted)", "002003", "02000", "q-1");
                      },
                      times});
}

void FakeSession::fail_put(int times, std::function<void()> error) {
  std::lock_guard lock(mutex_);
  put_failures_ = times;
  put_error_ = std::move(error);
}

void FakeSession::fail_close(int times) {
  std::lock_guard lock(mutex_);
  close_failures_ = times;
}

sf::Rows FakeSession::sql(std::string_view statement, const std::vector<vexo::Value>& bindings) {
  Reply reply;
  Statement current{std::string(statement), bindings};
  {
    std::lock_guard lock(mutex_);
    statements_.push_back(current);
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
      // A script with times 0 is spent and skipped. substr clips to the statement's length, so a
      // prefix longer than the statement never matches.
      if (it->times == 0 || statement.substr(0, it->prefix.size()) != it->prefix) continue;
      if (it->times > 0) --it->times;
      reply = it->reply;
      break;
    }
  }
  // No matching script, or a null reply, yields an empty row set.
  if (!reply) return {};
  return reply(current);
}

std::vector<sf::PutResult> FakeSession::put(const std::string& local_path, std::string_view stage_location,
                                            const sf::PutOptions& options) {
  // The file is read before anything is recorded, so Put.bytes holds the content as it is when put
  // is called.
  std::ifstream in(local_path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::function<void()> error;
  {
    std::lock_guard lock(mutex_);
    const std::string name = std::filesystem::path(local_path).filename().string();
    puts_.push_back({local_path, std::string(stage_location), name, bytes.str(), options.auto_compress});
    if (put_failures_ != 0) {
      if (put_failures_ > 0) --put_failures_;
      // A negative put_failures_ never counts down, so every put fails; without a custom error a
      // SqlError is thrown.
      error = put_error_ ? put_error_ : [] { throw sf::SqlError("Upload failed (scripted)", "253006"); };
    }
  }
  if (error) error();
  // The name is the path's filename, e.g. /tmp/a/b.csv gives b.csv, reported as both source and
  // target.
  const std::string name = puts().back().file_name;
  return {sf::PutResult{.source = name, .target = name, .status = "UPLOADED"}};
}

void FakeSession::close() {
  std::lock_guard lock(mutex_);
  // Only positive counts fail; a failed close does not count in closes_.
  if (close_failures_ > 0) {
    --close_failures_;
    throw sf::DatabaseError("Close failed (scripted)");
  }
  ++closes_;
}

std::vector<FakeSession::Statement> FakeSession::statements() const {
  std::lock_guard lock(mutex_);
  return statements_;
}

std::vector<FakeSession::Statement> FakeSession::statements(std::string_view prefix) const {
  std::vector<Statement> out;
  // Filters a copy taken under the lock by statements(), so the mutex is not held while comparing.
  for (auto& s : statements()) {
    if (std::string_view(s.sql).substr(0, prefix.size()) == prefix) out.push_back(s);
  }
  return out;
}

std::vector<FakeSession::Put> FakeSession::puts() const {
  std::lock_guard lock(mutex_);
  return puts_;
}

int FakeSession::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

}  // namespace vexo::testing
