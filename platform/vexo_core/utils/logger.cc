/*
 * Implements the logging core. It maps level names, renders exception cause chains, formats
 * records, and provides handlers that serialise output, including a stderr handler over spdlog.
 * `Logger::log` drops a record below the effective level and `_log` builds a LogRecord. `handle`
 * then walks this logger and its parents, calling each handler whose level the record meets, and
 * stops after a logger whose `propagate` is false. Handler lists are shared immutable vectors that
 * are replaced on each change. This lets `handle` iterate a snapshot without holding the lock.
 */
#include "platform/vexo_core/utils/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"

namespace vexo_core {
namespace {

struct NamedLevel {
  std::string_view name;
  int level;
};
// FATAL and WARN are aliases. `level_from_name` accepts them, but `level_name` skips them.
constexpr std::array<NamedLevel, 8> LEVEL_NAMES = {{{"CRITICAL", CRITICAL},
                                                    {"FATAL", CRITICAL},
                                                    {"ERROR", ERROR},
                                                    {"WARNING", WARNING},
                                                    {"WARN", WARNING},
                                                    {"INFO", INFO},
                                                    {"DEBUG", DEBUG},
                                                    {"NOTSET", NOTSET}}};

// Bound on the cause chain walked when rendering, against chains that loop.
constexpr std::size_t MAX_CAUSE_CHAIN = 64;

// Gives "Type: message", or the type alone when the message is empty.
std::string exception_line(const std::exception_ptr& error) {
  std::string type = exception_type_name(error);
  std::string message = exception_message(error);
  return message.empty() ? type : type + ": " + message;
}

constexpr std::string_view DIRECT_CAUSE =
    "\n\nThe above exception was the direct cause of the following exception:\n\n";
constexpr std::string_view DURING_HANDLING =
    "\n\nDuring handling of the above exception, another exception occurred:\n\n";

// The error `error` was raised from (cause(), or the exception nested by
// std::throw_with_nested) and the line that joins the two; null for none.
std::pair<std::exception_ptr, std::string_view> cause_of(const std::exception_ptr& error) {
  const std::exception* e = std_exception(error);
  // A cause set on the library's own Exception takes precedence over a nested exception.
  if (const auto* own = dynamic_cast<const Exception*>(e); own && own->cause()) {
    return {own->cause(), DIRECT_CAUSE};
  }
  // An exception thrown with `std::throw_with_nested` is joined by the "during handling" line.
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(e)) {
    return {nested->nested_ptr(), DURING_HANDLING};
  }
  return {nullptr, {}};
}

spdlog::level::level_enum spdlog_level(int level) {
  // The thresholds form ranges. For example, a level above INFO but not above WARNING becomes
  // warn, and anything above ERROR becomes critical.
  if (level <= DEBUG) return spdlog::level::debug;
  if (level <= INFO) return spdlog::level::info;
  if (level <= WARNING) return spdlog::level::warn;
  if (level <= ERROR) return spdlog::level::err;
  return spdlog::level::critical;
}

}  // namespace

std::string level_name(int level) {
  for (const auto& entry : LEVEL_NAMES) {
    // FATAL and WARN are aliases; the first name of a level is its own.
    if (entry.level == level && entry.name != "FATAL" && entry.name != "WARN") {
      return std::string(entry.name);
    }
  }
  // A level without a registered name is shown as "Level " followed by its number.
  return "Level " + std::to_string(level);
}

int level_from_name(std::string_view name) {
  for (const auto& entry : LEVEL_NAMES) {
    // The match is exact and case-sensitive, so "warning" throws ValueError.
    if (entry.name == name) return entry.level;
  }
  throw ValueError("Unknown level: " + vexo::pytext::repr_str(name));
}

std::string render_exception_text(const std::exception_ptr& error) {
  // chain[i + 1] caused chain[i]; links[i] is the line between them.
  std::vector<std::exception_ptr> chain;
  std::vector<std::string_view> links;
  // Walks from `error` back to its root cause. It stops at a null cause, after 64 entries, or at
  // an exception already in the chain.
  for (std::exception_ptr current = error; current && chain.size() < MAX_CAUSE_CHAIN;) {
    // Exceptions are compared by exception_ptr identity, which stops a loop of causes from
    // repeating.
    if (std::find(chain.begin(), chain.end(), current) != chain.end()) break;
    chain.push_back(current);
    auto [cause, link] = cause_of(current);
    // One link is stored per entry. The last one is empty because its cause is null.
    links.push_back(link);
    current = std::move(cause);
  }
  std::string text;
  // Writes the oldest cause first. For a chain [B, A] where A caused B, the text is A's line, the
  // direct-cause line, then B's line.
  for (std::size_t i = chain.size(); i-- > 0;) {
    text += exception_line(chain[i]);
    if (i > 0) text += links[i - 1];
  }
  return text;
}

std::string LogRecord::getMessage() const {
  // A message that is not a string is turned into text, and with no arguments it is returned
  // without %-formatting.
  std::string text = msg.is_string() ? msg.as_string() : vexo::str(msg);
  if (args.empty()) return text;
  try {
    // A single non-empty mapping is used for named %(key)s fields. Any other arguments fill
    // positional fields.
    if (args.size() == 1 && args.front().is_map() && !args.front().as_map().empty()) {
      return vexo::pytext::percent_format(text, args.front().as_map());
    }
    return vexo::pytext::percent_format(text, args);
  } catch (const std::exception&) {
    // A formatting failure never throws. The raw message is returned with the arguments' repr
    // appended.
    return text + " (arguments: " + vexo::repr(vexo::Value(args)) + ")";
  }
}

std::optional<std::string> LogRecord::exception_text() const {
  // A precomputed exception text is preferred over rendering `exc_info`.
  if (exc_text) return exc_text;
  if (exc_info) return render_exception_text(exc_info);
  return std::nullopt;
}

// --- handlers ----------------------------------------------------------------

void Handler::handle(const LogRecord& record) {
  // Holding the handler's mutex means `emit` never runs concurrently for the same handler.
  std::lock_guard lock(emit_mutex_);
  emit(record);
}

std::string Handler::format(const LogRecord& record) const {
  // Gives "LEVEL:name:message", followed by the exception text on the next line when there is one.
  std::string line = record.levelname + ":" + record.name + ":" + record.getMessage();
  if (auto exception = record.exception_text()) line += "\n" + *exception;
  return line;
}

struct StderrHandler::Sink {
  // Single-threaded sink: Handler::handle already serialises emit().
  spdlog::logger logger{"vexo", std::make_shared<spdlog::sinks::stderr_sink_st>()};
};

StderrHandler::StderrHandler(int level) : Handler(level), sink_(std::make_unique<Sink>()) {
  // "%v" prints only the text already formatted by `format`. The trace level means spdlog filters
  // nothing, leaving filtering to loggers and handlers. Each record is flushed at once.
  sink_->logger.set_pattern("%v");
  sink_->logger.set_level(spdlog::level::trace);
  sink_->logger.flush_on(spdlog::level::trace);
}

StderrHandler::~StderrHandler() = default;

void StderrHandler::emit(const LogRecord& record) {
  sink_->logger.log(spdlog_level(record.level), spdlog::string_view_t(format(record)));
}

// --- loggers -----------------------------------------------------------------

Logger::Logger(std::string name, int level)
    : name_(std::move(name)),
      level_(level),
      handlers_(std::make_shared<const std::vector<std::shared_ptr<Handler>>>()) {}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard lock(handlers_mutex_);
  // Returns a copy, so the caller can iterate it while handlers are added or removed.
  return *handlers_;
}

void Logger::log(int level, const vexo::Value& msg, const vexo::List& args,
                 const LogCallOptions& options) {
  // Filtering before building the record avoids formatting work for dropped levels.
  if (!isEnabledFor(level)) return;
  // Without an explicit stacklevel, 1 is used.
  _log(level, msg, args, options.exc_info, options.extra, options.stack_info,
       options.stacklevel.value_or(1), options.exc_text);
}

void Logger::_log(int level, const vexo::Value& msg, const vexo::List& args,
                  std::exception_ptr exc_info, std::optional<vexo::Map> extra, bool stack_info,
                  int stacklevel, std::optional<std::string> exc_text) {
  LogRecord record;
  record.name = name_;
  record.level = level;
  record.levelname = level_name(level);
  record.msg = msg;
  record.args = args;
  record.exc_info = std::move(exc_info);
  record.exc_text = std::move(exc_text);
  if (extra) record.extra = std::move(*extra);
  record.stack_info = stack_info;
  record.stacklevel = stacklevel;
  handle(record);
}

bool Logger::isEnabledFor(int level) const { return level >= getEffectiveLevel(); }

// Relaxed ordering is enough because only the level value itself is read.
void Logger::setLevel(int level) { level_.store(level, std::memory_order_relaxed); }

int Logger::getEffectiveLevel() const {
  // Returns the first level that is not NOTSET on the way up the parents, or NOTSET if every
  // logger is unset.
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent()) {
    if (int level = logger->level(); level != NOTSET) return level;
  }
  return NOTSET;
}

void Logger::addHandler(std::shared_ptr<Handler> handler) {
  // A null handler or one already attached is ignored, so a handler never runs twice for the same
  // logger.
  if (!handler) return;
  std::lock_guard lock(handlers_mutex_);
  if (std::find(handlers_->begin(), handlers_->end(), handler) != handlers_->end()) return;
  // A new vector replaces the old one instead of changing it, so snapshots already taken by
  // `handle` stay valid.
  auto next = std::make_shared<std::vector<std::shared_ptr<Handler>>>(*handlers_);
  next->push_back(std::move(handler));
  handlers_ = std::move(next);
}

void Logger::removeHandler(const std::shared_ptr<Handler>& handler) {
  std::lock_guard lock(handlers_mutex_);
  // Removing a handler that is not attached is not an error; the list is only rebuilt.
  auto next = std::make_shared<std::vector<std::shared_ptr<Handler>>>(*handlers_);
  next->erase(std::remove(next->begin(), next->end(), handler), next->end());
  handlers_ = std::move(next);
}

bool Logger::hasHandlers() const {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent()) {
    {
      std::lock_guard lock(logger->handlers_mutex_);
      if (!logger->handlers_->empty()) return true;
    }
    // The search stops at a logger with `propagate` false, after checking that logger's own
    // handlers.
    if (!logger->propagate) return false;
  }
  return false;
}

void Logger::handle(const LogRecord& record) const {
  for (const Logger* logger = this; logger != nullptr; logger = logger->parent()) {
    std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> handlers;
    {
      std::lock_guard lock(logger->handlers_mutex_);
      // Only the pointer is copied under the lock. Handlers then run without it, so a handler may
      // add or remove handlers.
      handlers = logger->handlers_;
    }
    for (const auto& handler : *handlers) {
      // Only each handler's own level is checked here. Parent loggers' levels do not filter
      // records passed up from a child.
      if (record.level >= handler->level()) handler->handle(record);
    }
    // A logger with `propagate` false still runs its own handlers, but the record goes no higher.
    if (!logger->propagate) break;
  }
}

}  // namespace vexo_core
