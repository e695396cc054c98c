// Deprecation notices for functions, hooks and types kept for older callers,
// and the check of optional packages (at the end of this file).
//
//   const auto& warn_old_option() {
//     static const auto hook = vexo_core::deprecated({.deprecated_in = "0.3.36",
//                                                     .removed_in = "0.4.0",
//                                                     .current_version = "0.3.36",
//                                                     .details = "Use 'new_option' instead."})(
//         "warn_old_option");
//     return hook;
//   }
//   warn_old_option()();   // the notice, once per process; later calls are silent
//
// `deprecated(options)` returns a marker; applying it to a function (or to a
// name alone, for an empty hook that a deprecated type's constructor calls)
// returns a callable that gives the notice on its first call in the process
// and then calls the function. Copies of a marked function share that state.
//
// A notice goes to the handler set with set_deprecation_handler, or else is a
// warning on the logger "vexo_core.deprecation". Where the C++ caller should
// also see the deprecation at compile time, the declaration carries
// [[deprecated("...")]] as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/vexo_core/empty_callable.h"

namespace vexo_core {

struct DeprecatedOptions {
  std::string deprecated_in{};
  std::string removed_in{};
  std::string current_version{};
  std::string details{};
};

struct DeprecationNotice {
  // The marked function or type.
  std::string name;
  DeprecatedOptions options;
  // "NAME is deprecated as of X and will be removed in Y. DETAILS"
  std::string message;
};

using DeprecationHandler = std::function<void(const DeprecationNotice&)>;

// Replaces the receiver of notices (null restores the logger warning) and
// returns the previous one.
DeprecationHandler set_deprecation_handler(DeprecationHandler handler);

// Sends notices to `handler` while alive (tests observe notices this way).
class ScopedDeprecationHandler {
 public:
  explicit ScopedDeprecationHandler(DeprecationHandler handler)
      : previous_(set_deprecation_handler(std::move(handler))) {}
  ~ScopedDeprecationHandler() { set_deprecation_handler(std::move(previous_)); }
  ScopedDeprecationHandler(const ScopedDeprecationHandler&) = delete;
  ScopedDeprecationHandler& operator=(const ScopedDeprecationHandler&) = delete;

 private:
  DeprecationHandler previous_;
};

// Makes every marked function give its notice again on its next call, as in
// a fresh process (for tests).
void reset_deprecation_notices_for_testing();

namespace detail {

// Whether `function` is an empty std::function or a null function pointer
// (other callables are never empty).
// Raises vexo_core::ValueError: `name` was marked without a function.
[[noreturn]] void refuse_empty_function(const std::string& name);

// The once-per-process notice of one marked function.
class NoticeState {
 public:
  NoticeState(std::string name, DeprecatedOptions options)
      : name_(std::move(name)), options_(std::move(options)) {}
  // Gives the notice unless it was given since the last reset.
  void notify();

 private:
  std::string name_;
  DeprecatedOptions options_;
  std::atomic<std::uint64_t> given_in_{0};
};

}  // namespace detail

// A marked function: gives its notice, then calls the function.
template <class F>
class DeprecatedFunction {
 public:
  DeprecatedFunction(std::shared_ptr<detail::NoticeState> state, F function)
      : state_(std::move(state)), function_(std::move(function)) {}
  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    state_->notify();
    return std::invoke(function_, std::forward<Args>(args)...);
  }

 private:
  std::shared_ptr<detail::NoticeState> state_;
  F function_;
};

class Deprecated {
 public:
  explicit Deprecated(DeprecatedOptions options) : options_(std::move(options)) {}

  // Marks `function`, named `name` in the notice. An empty std::function or
  // a null function pointer raises vexo_core::ValueError.
  template <class F>
  DeprecatedFunction<F> operator()(std::string name, F function) const {
    if (detail::is_empty_callable(function)) detail::refuse_empty_function(name);
    return DeprecatedFunction<F>(std::make_shared<detail::NoticeState>(std::move(name), options_),
                                 std::move(function));
  }
  // Marks an empty hook named `name` (for a deprecated type or import path).
  auto operator()(std::string name) const {
    return (*this)(std::move(name), [] {});
  }

  const DeprecatedOptions& options() const { return options_; }

 private:
  DeprecatedOptions options_;
};

inline Deprecated deprecated(DeprecatedOptions options) { return Deprecated(std::move(options)); }

}  // namespace vexo_core

// ---------------------------------------------------------------------------
// Optional packages: the facilities a build may leave out.
//
//   vexo_core::check_optional_packages({"sndfile", "yt-dlp"}, {.extras = "audio"});
//
// Each facility compiled into this build is in the registry under its name
// ("sndfile", "langtag", "google", "snowflake", "openai"; the audio ones only
// when built with VEXO_WITH_AUDIO; "vexo_pipeline", the routers, only with
// VEXO_WITH_ROUTER). "yt-dlp" counts when its configured
// executable runs. A missing one raises a plain vexo_core::ImportError that
// names the missing packages and how to get the extra: its build option and
// Debian packages (utils/build_extras.h).
namespace vexo_core {

struct OptionalPackagesOptions {
  // The extra whose build hint the error gives ("audio", "router"); an empty
  // or unknown name gives none.
  std::string extras{};
};

// Returns when every package can be used. Throws vexo_core::ImportError.
void check_optional_packages(std::string_view package, const OptionalPackagesOptions& options = {});
void check_optional_packages(const std::vector<std::string>& packages,
                             const OptionalPackagesOptions& options = {});
void check_optional_packages(std::initializer_list<std::string_view> packages,
                             const OptionalPackagesOptions& options = {});

// Whether `package` is registered and its probe (if any) succeeds.
bool is_optional_package_available(std::string_view package);

// Adds `package` to the registry; `probe`, when given, is asked at every
// check. Registering a name twice throws std::logic_error.
void register_optional_package(std::string package, std::function<bool()> probe = {});

// Makes the named packages count as missing while alive (a test seam).
class ScopedUnavailablePackagesForTesting {
 public:
  explicit ScopedUnavailablePackagesForTesting(std::vector<std::string> packages);
  ~ScopedUnavailablePackagesForTesting();
  ScopedUnavailablePackagesForTesting(const ScopedUnavailablePackagesForTesting&) = delete;
  ScopedUnavailablePackagesForTesting& operator=(const ScopedUnavailablePackagesForTesting&) =
      delete;

 private:
  std::vector<std::string> packages_;
};

}  // namespace vexo_core
