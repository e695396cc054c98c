/*
 * Holds the process-wide state behind deprecation notices and delivers them. A generation counter
 * decides whether a marked function's notice is still due. A mutex guards the one current handler.
 * `notify` builds the message and then gives it to that handler or else logs it as a warning.
 */
#include "platform/vexo_core/utils/imports.h"

#include <mutex>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"

namespace vexo_core {
namespace {

// Starts at 1 while each NoticeState's `given_in_` starts at 0, so every new state gives its first
// notice.
std::atomic<std::uint64_t> generation{1};

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}

DeprecationHandler& current_handler() {
  static DeprecationHandler handler;
  return handler;
}

}  // namespace

DeprecationHandler set_deprecation_handler(DeprecationHandler handler) {
  std::lock_guard lock(handler_mutex());
  // After the swap, `handler` holds the previous receiver, which is then returned.
  std::swap(current_handler(), handler);
  return handler;
}

// Bumping the generation makes every state's recorded generation stale, so each gives its notice
// once more.
void reset_deprecation_notices_for_testing() { generation.fetch_add(1); }

namespace detail {

void refuse_empty_function(const std::string& name) {
  throw ValueError("deprecated() needs a function to mark as " + name + ".");
}

void NoticeState::notify() {
  const std::uint64_t now = generation.load();
  // `exchange` records the current generation atomically. Of concurrent first calls, only one sees
  // an older value and goes on.
  if (given_in_.exchange(now) == now) return;
  DeprecationNotice notice{.name = name_, .options = options_, .message = {}};
  // For example: "add is deprecated as of 0.3.36 and will be removed in 0.4.0. Use new_thing
  // instead."
  notice.message = name_ + " is deprecated as of " + options_.deprecated_in;
  if (!options_.removed_in.empty())
    notice.message += " and will be removed in " + options_.removed_in;
  notice.message += ".";
  if (!options_.details.empty()) notice.message += " " + options_.details;

  DeprecationHandler handler;
  {
    std::lock_guard lock(handler_mutex());
    // The handler is copied under the lock and called outside it. A handler that calls
    // set_deprecation_handler therefore does not deadlock on the non-recursive mutex.
    handler = current_handler();
  }
  // The notice never makes the marked call fail.
  try {
    if (handler) {
      handler(notice);
    } else {
      // Used when no handler is set or after one was reset to null.
      LoggerManager().get_logger("vexo_core.deprecation")->warning("%s", notice.message);
    }
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace vexo_core
