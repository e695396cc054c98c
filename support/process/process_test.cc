/*
 * Exercises run() and run_async() against /bin/sh: literal arguments, a replaced environment and
 * working directory, output caps, signals and start failures, cancellation of a child that has a
 * grandchild, and the environment editing helpers.
 */
#include "support/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/errors/errors.h"
#include "testing/cancel_on_file.h"

namespace vexo::process {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTest, RunsArgvWithoutAShellInTheChosenPlaceAndEnvironment) {
  // The test process id keeps this directory apart from concurrent runs.
  const fs::path dir = fs::temp_directory_path() / ("process-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Environment env{"PATH=/usr/bin:/bin", "ONLY_THIS=1"};
  // Shell metacharacters in an argument stay literal text.
  Options o{.argv = {"/bin/sh", "-c", "pwd; printf '%s|' \"$@\"; env | sort; echo err >&2; exit 3",
                     "sh", "a b", "$(touch pwned)", ";rm -rf x"},
            .environment = env,
            .working_directory = dir};
  const Result r = run(o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.stderr_text, "err\n");
  // Compared with the canonical form so the match holds when the temporary directory path goes
  // through a symlink.
  EXPECT_NE(r.stdout_text.find(fs::canonical(dir).string() + "\n"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("a b|$(touch pwned)|;rm -rf x|"), std::string::npos);
  EXPECT_NE(r.stdout_text.find("ONLY_THIS=1"), std::string::npos);
  // HOME from the test's own environment is absent, so the child saw only env.
  EXPECT_EQ(r.stdout_text.find("HOME="), std::string::npos);
  // No file appeared, so "$(touch pwned)" reached the script as plain text.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

TEST(ProcessTest, OutputPastTheCapIsDrainedAndMarked) {
  Options o{.argv = {"/bin/sh", "-c", "head -c 1000000 /dev/zero; head -c 5000 /dev/zero >&2"},
            .stdout_limit = 1000,
            .stderr_limit = 10};
  // The caps are far below the output sizes; success() shows the child ran to a normal exit
  // instead of blocking on a full pipe.
  const Result r = run(o);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.stdout_text.size(), 1000u);
  EXPECT_TRUE(r.stdout_truncated);
  EXPECT_EQ(r.stderr_text.size(), 10u);
  EXPECT_TRUE(r.stderr_truncated);
}

TEST(ProcessTest, SignalsAndStartFailures) {
  const Result killed = run({.argv = {"/bin/sh", "-c", "kill -TERM $$"}});
  EXPECT_EQ(killed.term_signal, SIGTERM);
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_THROW(run({.argv = {"/nonexistent/tool"}}), vexo::FileNotFoundError);
  EXPECT_THROW(run({.argv = {"no-such-tool-on-path-xyz"}}), vexo::FileNotFoundError);
  EXPECT_THROW(run({.argv = {}}), vexo::ValueError);
  // A bad working directory fails inside posix_spawnp with ENOENT, reported as FileNotFoundError.
  EXPECT_THROW(run({.argv = {"/bin/true"}, .working_directory = "/nonexistent"}),
               vexo::FileNotFoundError);
}

// Running, not merely a zombie waiting for whoever adopted it.
bool alive(pid_t pid) {
  // kill(pid, 0) also succeeds for a zombie, so the state letter in /proc/<pid>/stat is checked;
  // it sits two characters after the last ')', which ends the command name even when the name
  // holds ')'.
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(ProcessTest, CancellingKillsTheProcessGroupAndReapsTheChild) {
  const fs::path pids = fs::temp_directory_path() / ("process-pids-" + std::to_string(::getpid()));
  // The child starts a grandchild in its group, writes both ids, then waits.
  Options o{.argv = {"/bin/sh", "-c", "sleep 30 & echo $$ $! > \"$1\"; wait", "sh", pids.string()}};
  const std::exception_ptr outcome = vexo::testing::run_and_cancel_on_file(run_async(o), pids);
  ASSERT_TRUE(outcome);
  try {
    std::rethrow_exception(outcome);
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  pid_t child = 0, grandchild = 0;
  std::ifstream(pids) >> child >> grandchild;
  fs::remove(pids);
  ASSERT_GT(child, 0);
  // Reaped: no zombie left to wait for.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The kill is sent; how soon the grandchild is gone is up to the scheduler.
  for (int i = 0; i < 6000 && alive(grandchild); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive(grandchild));
}

TEST(ProcessTest, EnvironmentEditing) {
  Environment env{"A=1", "AB=2", "B=3"};
  set_variable(env, "A", "x");
  unset_variable(env, "B");
  // Setting A removes "A=1" and appends "A=x" at the end, while "AB=2" survives both edits.
  EXPECT_EQ(env, (Environment{"AB=2", "A=x"}));
  EXPECT_FALSE(current_environment().empty());
}

}  // namespace
}  // namespace vexo::process
