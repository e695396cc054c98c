#include "platform/vexo_core/utils/logger_manager.h"

#include <map>
#include <mutex>
#include <string>

namespace vexo_core {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Logger> root;
  std::map<std::string, std::shared_ptr<Logger>, std::less<>> loggers;
};

// Never destroyed, so that logging from static destructors stays safe; the
// loggers it holds live as long as the process, which keeps the raw parent
// links valid.
Registry& registry() {
  static Registry* const instance = [] {
    auto* r = new Registry;
    r->root = std::make_shared<Logger>("root", WARNING);
    r->root->addHandler(std::make_shared<StderrHandler>());
    return r;
  }();
  return *instance;
}

bool is_descendant(std::string_view name, std::string_view ancestor) {
  return name.size() > ancestor.size() && name.starts_with(ancestor) &&
         name[ancestor.size()] == '.';
}

}  // namespace

std::shared_ptr<Logger> LoggerManager::get_logger(std::optional<std::string_view> name) const {
  Registry& r = registry();
  if (!name || name->empty() || *name == "root") return r.root;

  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(*name); it != r.loggers.end()) return it->second;

  auto logger = std::make_shared<Logger>(std::string(*name));
  Logger* parent = r.root.get();
  for (std::string_view prefix = *name; !prefix.empty();) {
    auto dot = prefix.rfind('.');
    if (dot == std::string_view::npos) break;
    prefix = prefix.substr(0, dot);
    if (auto it = r.loggers.find(prefix); it != r.loggers.end()) {
      parent = it->second.get();
      break;
    }
  }
  logger->parent_.store(parent, std::memory_order_release);
  // Descendants registered earlier hang below an ancestor of the new logger
  // (or the root) unless a logger between them exists; move them under it.
  for (auto& [child_name, child] : r.loggers) {
    if (!is_descendant(child_name, *name)) continue;
    if (!is_descendant(child->parent()->name(), *name)) {
      child->parent_.store(logger.get(), std::memory_order_release);
    }
  }
  r.loggers.emplace(std::string(*name), logger);
  return logger;
}

}  // namespace vexo_core
