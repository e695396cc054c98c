// Child processes started from an argument list, never through a shell: a
// chosen environment and working directory, standard input from /dev/null,
// standard output and error collected up to a cap each.
//
//   vexo::process::Options run{.argv = {"ffprobe", "-v", "error", "--", path}};
//   run.working_directory = dir.path();
//   vexo::process::Result r = co_await vexo::process::run_async(run);
//   if (!r.success()) ...;
//
// The child leads a process group of its own. Cancelling the awaiting
// operation (asio's cancellation, or destroying the coroutine) kills that
// whole group and reaps the child before the error leaves, so no child
// outlives the call and none is left a zombie. Output past a cap is read and
// dropped (the child never blocks on a full pipe) and marked truncated.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::process {

// "NAME=value" entries.
using Environment = std::vector<std::string>;

struct Options {
  // The program and its arguments. A program name without '/' is looked up
  // on this process's PATH.
  std::vector<std::string> argv;
  // The child's whole environment; unset: this process's environment.
  std::optional<Environment> environment{};
  // The child's working directory; empty: this process's.
  std::filesystem::path working_directory{};
  std::size_t stdout_limit = 16 * 1024 * 1024;
  std::size_t stderr_limit = 64 * 1024;
};

struct Result {
  // The exit status, or -1 when a signal ended the child.
  int exit_code = -1;
  // The signal that ended the child, or 0.
  int term_signal = 0;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  bool success() const { return term_signal == 0 && exit_code == 0; }
};

// Runs the child to its end on the caller's executor. Throws
// vexo::FileNotFoundError when the program cannot be found,
// vexo::PermissionError when it may not be run, vexo::OSError for
// other failures to start it, and vexo::ValueError for an empty argv.
asio::awaitable<Result> run_async(Options options);

// The blocking form: run_async on a private event loop.
Result run(const Options& options);

// This process's environment.
Environment current_environment();
// Sets `name` to `value` in `env`, replacing an existing entry.
void set_variable(Environment& env, std::string_view name, std::string_view value);
// Removes every entry of `name` from `env`.
void unset_variable(Environment& env, std::string_view name);

}  // namespace vexo::process
