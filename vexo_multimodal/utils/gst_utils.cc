/*
 * Sets GST_PLUGIN_PATH, when it is absent, to the first gstreamer-1.0 folder that exists under lib
 * or lib64 of an absolute CONDA_PREFIX and then of the installation prefix. Small helpers join the
 * path parts, reject non-absolute prefixes and test for existence. The module logger is created
 * once and reports the chosen folder.
 */
#include "vexo_multimodal/utils/gst_utils.h"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"

#ifndef VEXO_MM_INSTALL_PREFIX
#define VEXO_MM_INSTALL_PREFIX "/usr/local"
#endif

namespace vexo_multimodal::utils {

namespace {

std::string join(std::string_view prefix, std::string_view a, std::string_view b) {
  std::string out(prefix);
  for (std::string_view part : {a, b}) {
    // A separator is added only when one is missing, so "/opt/env/" with "lib" gives
    // "/opt/env/lib" rather than a doubled slash.
    if (out.empty() || out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

bool usable_prefix(std::string_view prefix) { return !prefix.empty() && prefix.front() == '/'; }

// Follows links; an entry that cannot be examined counts as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view gst_installation_prefix() { return VEXO_MM_INSTALL_PREFIX; }

std::shared_ptr<vexo_core::Logger> gst_utils_logger() {
  static const auto logger = vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.gst_utils");
  return logger;
}

void configure_gst_plugin_path() { configure_gst_plugin_path(gst_installation_prefix()); }

void configure_gst_plugin_path(std::string_view installation_prefix) {
  // Presence is tested, not content, so an empty value also stops the search.
  if (std::getenv("GST_PLUGIN_PATH") != nullptr) return;
  std::vector<std::string> prefixes;
  if (const char* conda = std::getenv("CONDA_PREFIX"); conda && usable_prefix(conda)) {
    prefixes.emplace_back(conda);
  }
  if (usable_prefix(installation_prefix) &&
      (prefixes.empty() || prefixes.front() != installation_prefix)) {
    prefixes.emplace_back(installation_prefix);
  }
  for (const std::string& prefix : prefixes) {
    for (const char* lib : {"lib", "lib64"}) {
      const std::string candidate = join(prefix, lib, "gstreamer-1.0");
      // A regular file at the candidate path also passes, since stat succeeds on it.
      if (!exists(candidate)) continue;
      gst_utils_logger()->info("Auto-configured GST_PLUGIN_PATH to: " + candidate);
      ::setenv("GST_PLUGIN_PATH", candidate.c_str(), 1);
      // Stopping here lets a hit under the first prefix win over any folder under the second.
      return;
    }
  }
}

}  // namespace vexo_multimodal::utils
