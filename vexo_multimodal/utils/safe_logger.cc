#include "vexo_multimodal/utils/safe_logger.h"

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/pytext/pytext.h"

namespace vexo_multimodal::utils {
namespace {

const std::shared_ptr<vexo_core::Logger>& checked(const std::shared_ptr<vexo_core::Logger>& logger) {
  if (!logger) throw vexo_core::ValueError("SafeLogger needs a logger to wrap.");
  return logger;
}

// The message as text before redact_text: text as it is, maps and lists
// redacted against the allow-list and rendered, anything else rendered.
std::string message_template(const vexo::Value& msg, const SafeKeySet& safe_keys) {
  if (const std::string* text = msg.if_string()) return *text;
  if (msg.is_map() || msg.is_list()) return vexo::str(redact_sensitive_data(msg, safe_keys));
  return vexo::str(msg);
}

// %-formats with a single mapping argument feeding named conversions (an
// empty mapping included), otherwise with all arguments positionally.
std::string format_with(const std::string& templ, const vexo::List& args) {
  if (args.size() == 1 && args.front().is_map()) {
    return vexo::pytext::percent_format(templ, args.front().as_map());
  }
  return vexo::pytext::percent_format(templ, args);
}

}  // namespace

SafeLogger::SafeLogger(std::shared_ptr<vexo_core::Logger> wrapped, std::optional<vexo::Map> extra_in,
                       SafeKeysArg safe_keys)
    : Logger(checked(wrapped)->name(), wrapped->level()),
      logger(std::move(wrapped)),
      extra(extra_in && !extra_in->empty() ? std::move(*extra_in) : vexo::Map{}) {
  add_safe_keys(safe_keys);
}

void SafeLogger::add_safe_keys(const SafeKeysArg& keys) {
  for (const std::string& key : keys.keys()) _extra_safe_keys.insert(vexo::pytext::lower(key));
}

std::shared_ptr<const SafeKeySet> SafeLogger::_safe_keys() const {
  // Non-owning handle to the process-wide set: nothing is allocated.
  if (_extra_safe_keys.empty()) return std::shared_ptr<const SafeKeySet>(std::shared_ptr<void>(), &SAFE_KEYS);
  auto keys = std::make_shared<SafeKeySet>(SAFE_KEYS);
  keys->insert(_extra_safe_keys.begin(), _extra_safe_keys.end());
  return keys;
}

std::pair<vexo::Value, vexo_core::LogCallOptions&> SafeLogger::process(
    const vexo::Value& msg, vexo_core::LogCallOptions& kwargs) const {
  return {vexo::Value(redact_text(message_template(msg, *_safe_keys()))), kwargs};
}

std::tuple<vexo::Value, vexo_core::LogCallOptions, vexo::List> SafeLogger::_redact_log_inputs(
    const vexo::Value& msg, const vexo::List& args, vexo_core::LogCallOptions kwargs) const {
  const auto safe_keys = _safe_keys();

  if (kwargs.extra) {
    kwargs.extra = redact_sensitive_data(vexo::Value(std::move(*kwargs.extra)), *safe_keys).as_map();
  }
  // Handlers get the rendered, redacted exception text, never the exception.
  if (kwargs.exc_text || kwargs.exc_info) {
    kwargs.exc_text = redact_text(kwargs.exc_text ? *kwargs.exc_text
                                                  : vexo_core::render_exception_text(kwargs.exc_info));
    kwargs.exc_info = nullptr;
  }

  const std::string templ = message_template(msg, *safe_keys);
  if (args.empty()) return {vexo::Value(redact_text(templ)), std::move(kwargs), {}};

  vexo::List redacted_args;
  redacted_args.reserve(args.size());
  for (const vexo::Value& arg : args) redacted_args.push_back(redact_sensitive_data(arg, *safe_keys));

  std::string message;
  try {
    message = redact_text(format_with(templ, redacted_args));
  } catch (const std::exception&) {
    // A template that does not fit its arguments is logged as the redacted
    // template alone; the mismatch is not the caller's failure to handle.
    message = redact_text(templ);
  }
  return {vexo::Value(std::move(message)), std::move(kwargs), {}};
}

void SafeLogger::log(int level, const vexo::Value& msg, const vexo::List& args,
                     const vexo_core::LogCallOptions& options) {
  if (!isEnabledFor(level)) return;
  auto [message, kwargs, rest] = _redact_log_inputs(msg, args, options);
  logger->log(level, message, rest, kwargs);
}

void SafeLogger::_log(int level, const vexo::Value& msg, const vexo::List& args,
                      std::exception_ptr exc_info, std::optional<vexo::Map> extra_arg,
                      bool stack_info, int stacklevel, std::optional<std::string> exc_text) {
  vexo_core::LogCallOptions options{.exc_info = std::move(exc_info),
                                    .extra = std::move(extra_arg),
                                    .stack_info = stack_info,
                                    .stacklevel = stacklevel + 1,
                                    .exc_text = std::move(exc_text)};
  auto [message, kwargs, rest] = _redact_log_inputs(msg, args, std::move(options));
  logger->_log(level, message, rest, kwargs.exc_info, std::move(kwargs.extra), kwargs.stack_info,
               kwargs.stacklevel.value_or(stacklevel + 1), std::move(kwargs.exc_text));
}

bool SafeLogger::isEnabledFor(int level) const { return logger->isEnabledFor(level); }

void SafeLogger::setLevel(int level) {
  logger->setLevel(level);
  Logger::setLevel(level);
}

int SafeLogger::getEffectiveLevel() const { return logger->getEffectiveLevel(); }

void SafeLogger::addHandler(std::shared_ptr<vexo_core::Handler> handler) {
  logger->addHandler(std::move(handler));
}

void SafeLogger::removeHandler(const std::shared_ptr<vexo_core::Handler>& handler) {
  logger->removeHandler(handler);
}

bool SafeLogger::hasHandlers() const { return logger->hasHandlers(); }

std::shared_ptr<SafeLogger> get_safe_logger(std::optional<std::string_view> name,
                                            SafeKeysArg safe_keys) {
  return std::make_shared<SafeLogger>(vexo_core::LoggerManager().get_logger(name), vexo::Map{},
                                      std::move(safe_keys));
}

}  // namespace vexo_multimodal::utils
