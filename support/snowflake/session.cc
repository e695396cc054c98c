/*
 * Gives Cancellation a locked flag with registered callbacks that run once on cancel, chooses
 * between a caller-supplied Session and a new RestSession, and keeps one process-wide active
 * session behind a mutex.
 */
#include "support/snowflake/session.h"

#include <mutex>

#include "support/snowflake/rest_session.h"

namespace vexo::snowflake {
namespace {

// Function-local statics are built on first call, so static-initialization order across files does
// not matter.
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
  // Actions are copied and run after the lock is released, so one may drop its handle, whose
  // deleter locks mutex_, without deadlock.
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    for (auto& [id, action] : actions_) actions.push_back(action);
  }
  changed_.notify_all();
  for (auto& action : actions) action();
}

std::shared_ptr<void> Cancellation::on_cancel(std::function<void()> action) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
      // Ids start at 1, so 0 below means cancel() already happened.
      id = ++next_action_;
      actions_.emplace_back(id, action);
    }
  }
  if (id == 0) {
    action();
    return nullptr;
  }
  // The handle holds no object; its deleter removes the action when the last copy goes.
  return std::shared_ptr<void>(nullptr, [this, id](void*) {
    std::lock_guard lock(mutex_);
    std::erase_if(actions_, [id](const auto& entry) { return entry.first == id; });
  });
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
  // A non-null connection overrides every other parameter.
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
