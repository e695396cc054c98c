// The registry of optional packages behind check_optional_packages.
#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/build_extras.h"
#include "platform/vexo_core/utils/imports.h"
#include "support/video_download/video_download.h"

namespace vexo_core {
namespace {

// Probes map package names to optional availability checks, and an empty probe means the package
// is present whenever it is registered. turned_off is a list rather than a set, so overlapping
// test scopes that name the same package each add and remove their own entry.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::function<bool()>, std::less<>> probes;
  std::vector<std::string> turned_off;
};

// A duplicate name leaves the existing probe in place and throws logic_error. Callers hold the
// mutex, except for the one-time builtin registration.
void add(Registry& r, std::string package, std::function<bool()> probe) {
  if (!r.probes.emplace(std::move(package), std::move(probe)).second)
    throw std::logic_error("optional package registered twice");
}

// The facilities of this build, registered once on first use.
void register_builtin_packages(Registry& r) {
  // These are compiled into every build, so an empty probe makes them always available unless
  // turned off.
  add(r, "langtag", {});
  add(r, "google", {});
  add(r, "snowflake", {});
  add(r, "openai", {});
#if VEXO_WITH_AUDIO
  add(r, "sndfile", {});
  add(r, "soxr", {});
  // The downloader counts only while its configured executable actually runs, so it is probed on
  // every query.
  add(r, "yt-dlp", [] { return vexo::video_download::downloader_runs(); });
  add(r, "youtube", {});  // the transcript client of support/youtube
#endif
#if VEXO_WITH_ROUTER
  add(r, "vexo_pipeline", {});  // the routers of platform/vexo_pipeline
#endif
}

Registry& registry() {
  static Registry r;
  static std::once_flag once;
  // call_once runs the builtin registration exactly once, even when several threads hit the
  // registry first at the same time.
  std::call_once(once, [] { register_builtin_packages(r); });
  return r;
}

}  // namespace

void register_optional_package(std::string package, std::function<bool()> probe) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  add(r, std::move(package), std::move(probe));
}

// Answers in order: a turned-off name is false, an unregistered name is false, otherwise the probe
// decides.
bool is_optional_package_available(std::string_view package) {
  Registry& r = registry();
  std::function<bool()> probe;
  {
    std::lock_guard lock(r.mutex);
    if (std::find(r.turned_off.begin(), r.turned_off.end(), package) != r.turned_off.end())
      return false;
    auto it = r.probes.find(package);
    if (it == r.probes.end()) return false;
    // The probe is copied out and run after the lock is released, so a slow probe blocks no other
    // caller and a probe may query the registry itself without deadlocking on the non-recursive
    // mutex.
    probe = it->second;
  }
  return !probe || probe();
}

// Every missing name is gathered in request order before throwing. For example, with sndfile and
// openai turned off, {"sndfile", "langtag", "openai"} gives "sndfile, openai".
void check_optional_packages(const std::vector<std::string>& packages,
                             const OptionalPackagesOptions& options) {
  std::string missing;
  for (const auto& p : packages)
    if (!is_optional_package_available(p)) missing += (missing.empty() ? "" : ", ") + p;
  if (missing.empty()) return;
  std::string message = "Missing optional package(s): " + missing + ".";
  // The build hint is added only when options.extras matches a known extra. Otherwise the message
  // ends at the list of names.
  if (const BuildExtra* extra = find_build_extra(options.extras))
    message += " " + build_hint(*extra) + " to use this feature.";
  throw ImportError(message);
}

void check_optional_packages(std::string_view package, const OptionalPackagesOptions& options) {
  check_optional_packages(std::vector<std::string>{std::string(package)}, options);
}

void check_optional_packages(std::initializer_list<std::string_view> packages,
                             const OptionalPackagesOptions& options) {
  check_optional_packages(std::vector<std::string>(packages.begin(), packages.end()), options);
}

// Appends the names under the lock. They stay unavailable until this object is destroyed.
ScopedUnavailablePackagesForTesting::ScopedUnavailablePackagesForTesting(
    std::vector<std::string> packages)
    : packages_(std::move(packages)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.turned_off.insert(r.turned_off.end(), packages_.begin(), packages_.end());
}

// Erases one occurrence of each name it added, so an outer scope that turned off the same name
// keeps it off.
ScopedUnavailablePackagesForTesting::~ScopedUnavailablePackagesForTesting() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& p : packages_) {
    auto it = std::find(r.turned_off.begin(), r.turned_off.end(), p);
    if (it != r.turned_off.end()) r.turned_off.erase(it);
  }
}

}  // namespace vexo_core
