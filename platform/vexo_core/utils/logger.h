// Loggers with numeric levels, a dotted name hierarchy, handlers and
// per-level operations, in the manner of Python's standard logging.
//
//   auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.builder");
//   log->setLevel("DEBUG");
//   log->info("loaded %s in %.1f s", "model", 2.5);
//   log->error("upload failed", {.exc_info = std::current_exception()});
//
// A record passes the logger's effective level, then goes to the handlers of
// the logger and of every ancestor reached through `propagate`; each handler
// applies its own level. The root logger (level WARNING) carries a handler
// that writes "LEVEL:name:message" lines to stderr through spdlog.
//
// The operations keep the camel-case names of that logging API (`setLevel`,
// `isEnabledFor`, ...), since callers are written against them. Loggers are
// safe to use from any thread.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/value/value.h"

namespace vexo_core {

// --- levels ------------------------------------------------------------------
inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// "DEBUG", "INFO", ...; "Level N" for a level without a name.
std::string level_name(int level);
// The level of a name ("DEBUG", also "WARN" and "FATAL"); names are
// case-sensitive as in the logging API. Throws ValueError("Unknown level: 'X'").
int level_from_name(std::string_view name);

// --- records -----------------------------------------------------------------

// Keyword arguments of a logging call.
struct LogCallOptions {
  // Exception to attach (its type, message and cause chain are rendered).
  std::exception_ptr exc_info = nullptr;
  // Contextual data stored on the record.
  std::optional<vexo::Map> extra = std::nullopt;
  bool stack_info = false;
  // Call levels between the call site and the logging call; 1 when absent.
  std::optional<int> stacklevel = std::nullopt;
  // Pre-rendered exception text. When set, the record carries it and
  // handlers show it instead of rendering `exc_info`.
  std::optional<std::string> exc_text = std::nullopt;
};

// One logging event, as handlers receive it.
struct LogRecord {
  std::string name;
  int level = NOTSET;
  std::string levelname;
  vexo::Value msg;
  vexo::List args;
  std::exception_ptr exc_info = nullptr;
  std::optional<std::string> exc_text = std::nullopt;
  vexo::Map extra;
  bool stack_info = false;
  int stacklevel = 1;

  // The message: `msg` as text when there are no arguments, otherwise `msg`
  // %-formatted with `args` (a single non-empty mapping argument feeds named
  // conversions). When formatting fails the text is the message followed by
  // the repr of the arguments, so that no event is lost.
  std::string getMessage() const;
  // `exc_text` when set, else the rendering of `exc_info`, else nothing.
  std::optional<std::string> exception_text() const;
};

// "Type: message" of an exception, preceded by the errors it was raised from
// (oldest first), each joined by the line "The above exception was the direct
// cause of the following exception:" (a cause()) or "During handling of the
// above exception, another exception occurred:" (std::throw_with_nested).
// Empty for a null pointer.
std::string render_exception_text(const std::exception_ptr& error);

// --- handlers ----------------------------------------------------------------

// Receives the records of the loggers it is attached to.
class Handler {
 public:
  explicit Handler(int level = NOTSET) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  void setLevel(std::string_view name) { setLevel(level_from_name(name)); }

  // Emits `record` under this handler's lock (the logger has checked the
  // handler's level).
  void handle(const LogRecord& record);
  // Writes one record somewhere.
  virtual void emit(const LogRecord& record) = 0;
  // "LEVEL:name:message", followed by the exception text on its own lines.
  virtual std::string format(const LogRecord& record) const;

 private:
  std::atomic<int> level_;
  std::mutex emit_mutex_;
};

// Writes formatted records to stderr through spdlog.
class StderrHandler : public Handler {
 public:
  explicit StderrHandler(int level = NOTSET);
  ~StderrHandler() override;
  void emit(const LogRecord& record) override;

 private:
  struct Sink;
  std::unique_ptr<Sink> sink_;
};

// --- loggers -----------------------------------------------------------------

class LoggerManager;

class Logger {
 public:
  explicit Logger(std::string name, int level = NOTSET);
  virtual ~Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  // This logger's own setting (NOTSET defers to the ancestors).
  int level() const { return level_.load(std::memory_order_relaxed); }
  // The nearest existing ancestor in the dotted hierarchy; null for the root
  // and for loggers made outside a LoggerManager.
  Logger* parent() const { return parent_.load(std::memory_order_acquire); }
  std::vector<std::shared_ptr<Handler>> handlers() const;
  // Whether records also go to the ancestors' handlers.
  std::atomic<bool> propagate{true};

  // Logs when `level` is enabled.
  virtual void log(int level, const vexo::Value& msg, const vexo::List& args = {},
                   const LogCallOptions& options = {});
  // Makes a record and hands it to the handlers; does not test the level.
  virtual void _log(int level, const vexo::Value& msg, const vexo::List& args,
                    std::exception_ptr exc_info = nullptr,
                    std::optional<vexo::Map> extra = std::nullopt, bool stack_info = false,
                    int stacklevel = 1, std::optional<std::string> exc_text = std::nullopt);
  virtual bool isEnabledFor(int level) const;
  virtual void setLevel(int level);
  void setLevel(std::string_view name) { setLevel(level_from_name(name)); }
  // The first level other than NOTSET on the way to the root; NOTSET if none.
  virtual int getEffectiveLevel() const;
  virtual void addHandler(std::shared_ptr<Handler> handler);
  virtual void removeHandler(const std::shared_ptr<Handler>& handler);
  // Whether this logger, or an ancestor reached through `propagate`, has a
  // handler.
  virtual bool hasHandlers() const;

  // Hands `record` to the handlers of this logger and its ancestors.
  void handle(const LogRecord& record) const;

  // Per-level operations: `log->info("x=%s", x)` or, with keyword arguments
  // last, `log->warning("x=%s", x, LogCallOptions{.stacklevel = 2})`. The
  // level is tested before any argument is converted.
  template <class... Args>
  void debug(const vexo::Value& msg, Args&&... args) {
    log_at(DEBUG, false, msg, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(const vexo::Value& msg, Args&&... args) {
    log_at(INFO, false, msg, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warning(const vexo::Value& msg, Args&&... args) {
    log_at(WARNING, false, msg, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(const vexo::Value& msg, Args&&... args) {
    log_at(ERROR, false, msg, std::forward<Args>(args)...);
  }
  template <class... Args>
  void critical(const vexo::Value& msg, Args&&... args) {
    log_at(CRITICAL, false, msg, std::forward<Args>(args)...);
  }
  // ERROR with the exception being handled attached (unless `exc_info` is
  // given); call it inside a catch block.
  template <class... Args>
  void exception(const vexo::Value& msg, Args&&... args) {
    log_at(ERROR, true, msg, std::forward<Args>(args)...);
  }

 private:
  friend class LoggerManager;

  template <class... Args>
  void log_at(int level, bool current_exception, const vexo::Value& msg, Args&&... args) {
    if (!isEnabledFor(level)) return;
    LogCallOptions options;
    vexo::List list;
    list.reserve(sizeof...(Args));
    (collect(list, options, std::forward<Args>(args)), ...);
    if (current_exception && !options.exc_info) options.exc_info = std::current_exception();
    _log(level, msg, list, options.exc_info, std::move(options.extra), options.stack_info,
         options.stacklevel.value_or(1), std::move(options.exc_text));
  }
  template <class A>
  static void collect(vexo::List& list, LogCallOptions& options, A&& arg) {
    if constexpr (std::is_same_v<std::decay_t<A>, LogCallOptions>) {
      options = std::forward<A>(arg);
    } else {
      list.emplace_back(std::forward<A>(arg));
    }
  }

  const std::string name_;
  std::atomic<int> level_;
  std::atomic<Logger*> parent_{nullptr};
  mutable std::mutex handlers_mutex_;
  // Copied on change, so that emitting only copies a pointer under the lock.
  std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> handlers_;
};

}  // namespace vexo_core
