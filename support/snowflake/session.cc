#include "support/snowflake/session.h"

#include <mutex>

#include "support/snowflake/rest_session.h"

namespace vexo::snowflake {
namespace {

std::mutex& active_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<Session>& active_session() {
  static std::shared_ptr<Session> session;
  return session;
}

}  // namespace

void Cancellation::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

bool Cancellation::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Cancellation::wait_for(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [this] { return cancelled_; });
}

std::shared_ptr<Session> create_session(const vexo::Map& config, const SessionOptions& options) {
  if (const vexo::Value* connection = config.find("connection"); connection && !connection->is_null()) {
    if (auto session = connection->object_as<Session>()) return session;
    throw vexo::TypeError("'connection' must be an open Snowflake session, not " + connection->type_name());
  }
  return std::make_shared<RestSession>(config, options);
}

std::shared_ptr<Session> get_active_session() {
  std::lock_guard lock(active_mutex());
  if (!active_session()) throw SessionError("No default Session is found; create one or run inside Snowflake");
  return active_session();
}

void set_active_session(std::shared_ptr<Session> session) {
  std::lock_guard lock(active_mutex());
  active_session() = std::move(session);
}

}  // namespace vexo::snowflake
