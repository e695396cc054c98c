// The process-wide registry of named loggers.
//
//   auto log = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils");
//   log->warning("slow response from %s", host);
//
// One name always yields the same logger. Loggers form a hierarchy by dotted
// name ("a.b" is the parent of "a.b.c"); the parent of a logger is its nearest
// registered ancestor, or the root. The root logger (no name, "" or "root")
// has level WARNING and a handler writing to stderr.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/vexo_core/utils/logger.h"

namespace vexo_core {

class LoggerManager {
 public:
  LoggerManager() = default;

  // The logger of `name`, made on first request; the root for no name.
  std::shared_ptr<Logger> get_logger(std::optional<std::string_view> name = std::nullopt) const;
};

}  // namespace vexo_core
