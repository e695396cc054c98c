// A logger that redacts what it is asked to log before a wrapped logger sees it.
//
//   auto log = vexo_multimodal::utils::get_safe_logger("vexo_multimodal.builder.x");
//   log->info("building %s with %s", "captioner", vexo::Map{{"model_id", "m"}, {"api_key", k}});
//   // wrapped logger receives: "building captioner with {'model_id': 'm', 'api_key': 'REDACTED'}"
//
// Structured arguments and messages (maps, lists) pass `redact_sensitive_data`
// against SAFE_KEYS plus the wrapper's own keys; the message is formatted once,
// at the call, and the finished text passes `redact_text`. The wrapped logger
// therefore always receives redacted text and no arguments. Attached exception
// information is rendered (type, message, cause chain) and redacted here and
// handed on as the record's exception text, never as the raw exception, and
// `extra` is redacted against the same allow-list.
//
// Level operations, handler operations and gating forward to the wrapped
// logger; a disabled level costs no redaction. Local keys are meant to be
// added at construction: `add_safe_keys` must not run while another thread
// logs through the same wrapper.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/vexo_core/utils/logger.h"
#include "support/value/value.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::utils {

// Key names to allow: none, one text (added whole) or a collection of texts.
class SafeKeysArg {
 public:
  SafeKeysArg() = default;
  SafeKeysArg(std::nullopt_t) {}
  SafeKeysArg(const char* key) : keys_{std::string(key)} {}
  SafeKeysArg(std::string_view key) : keys_{std::string(key)} {}
  SafeKeysArg(const std::string& key) : keys_{key} {}
  SafeKeysArg(std::initializer_list<std::string_view> keys) : keys_(keys.begin(), keys.end()) {}
  SafeKeysArg(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  SafeKeysArg(const SafeKeySet& keys) : keys_(keys.begin(), keys.end()) {}

  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
};

class SafeLogger : public vexo_core::Logger {
 public:
  // Takes the wrapped logger's name and own level setting as they are now.
  // Throws vexo_core::ValueError for a null logger.
  explicit SafeLogger(std::shared_ptr<vexo_core::Logger> logger,
                      std::optional<vexo::Map> extra = std::nullopt, SafeKeysArg safe_keys = {});

  // Adds lower-cased key names to this wrapper's allow-list.
  void add_safe_keys(const SafeKeysArg& keys);
  template <class A, class B, class... Rest>
  void add_safe_keys(const A& a, const B& b, const Rest&... rest) {
    add_safe_keys(SafeKeysArg(a));
    add_safe_keys(b, rest...);
  }

  // SAFE_KEYS itself while no local keys exist; otherwise a new set holding
  // SAFE_KEYS and the local keys.
  std::shared_ptr<const SafeKeySet> _safe_keys() const;

  // The message as redacted text: structured messages pass
  // redact_sensitive_data first and are rendered as Python's str() would;
  // every message then passes redact_text. `kwargs` is returned as it came.
  std::pair<vexo::Value, vexo_core::LogCallOptions&> process(
      const vexo::Value& msg, vexo_core::LogCallOptions& kwargs) const;

  void log(int level, const vexo::Value& msg, const vexo::List& args = {},
           const vexo_core::LogCallOptions& options = {}) override;
  // Forwards to the wrapped logger's _log with `stacklevel` + 1.
  void _log(int level, const vexo::Value& msg, const vexo::List& args,
            std::exception_ptr exc_info = nullptr, std::optional<vexo::Map> extra = std::nullopt,
            bool stack_info = false, int stacklevel = 1,
            std::optional<std::string> exc_text = std::nullopt) override;

  // (finished redacted message, redacted keyword arguments, empty arguments).
  std::tuple<vexo::Value, vexo_core::LogCallOptions, vexo::List> _redact_log_inputs(
      const vexo::Value& msg, const vexo::List& args, vexo_core::LogCallOptions kwargs) const;

  bool isEnabledFor(int level) const override;
  // Sets the wrapped logger's level, then this wrapper's.
  void setLevel(int level) override;
  using Logger::setLevel;
  int getEffectiveLevel() const override;
  void addHandler(std::shared_ptr<vexo_core::Handler> handler) override;
  void removeHandler(const std::shared_ptr<vexo_core::Handler>& handler) override;
  bool hasHandlers() const override;

  // The wrapped logger; shared with the logger manager and other wrappers.
  const std::shared_ptr<vexo_core::Logger> logger;
  // Contextual data for callers; no logging operation reads it.
  vexo::Map extra;
  // Key names allowed on this wrapper only, in lower case.
  SafeKeySet _extra_safe_keys;
};

// A new wrapper over the logger manager's logger of `name` (the root for no
// name), with `safe_keys` as its local keys. Every call makes a new wrapper.
std::shared_ptr<SafeLogger> get_safe_logger(std::optional<std::string_view> name = std::nullopt,
                                            SafeKeysArg safe_keys = {});

}  // namespace vexo_multimodal::utils
