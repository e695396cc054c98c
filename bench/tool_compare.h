// Helpers of the benchmarks that set the library next to command-line tools:
// starting a tool with its output discarded, and a console reporter that ends
// with a table of library/tool ratios.
//
//   for (auto _ : state) run_tool({"curl", "-s", "-o", "/dev/null", url});
//   RatioReporter reporter({{"get_media_binary/url/1MB", "curl/1MB"}}, "ms");
//   benchmark::RunSpecifiedBenchmarks(&reporter);
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vexo_bench {

// Runs argv (found on PATH) with stdout and stderr discarded; returns the exit
// status, or -1 when it could not run.
inline int run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The console report, then one line per (library, tool) pair of benchmark name
// prefixes with both times and library/tool; an empty tool prints the library
// time alone. A benchmark named "spawn_true" is shown as the process-start floor.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::vector<std::pair<std::string, std::string>> pairs, std::string unit)
      : pairs_(std::move(pairs)), unit_(std::move(unit)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-30s %-16s %12s %12s %9s\n", "library", "tool", "library", "tool", "lib/tool");
    for (const auto& [lib, tool] : pairs_) {
      const double l = find(lib);
      if (l < 0) continue;
      if (tool.empty()) {
        std::printf("%-30s %-16s %10.2f%s %12s %9s\n", lib.c_str(), "-", l, unit_.c_str(), "-", "-");
        continue;
      }
      const double t = find(tool);
      if (t < 0) continue;
      std::printf("%-30s %-16s %10.2f%s %10.2f%s %8.2fx\n", lib.c_str(), tool.c_str(), l,
                  unit_.c_str(), t, unit_.c_str(), l / t);
    }
    if (const double spawn = find("spawn_true"); spawn > 0) {
      std::printf("(starting and reaping /bin/true alone: %.2f%s per call)\n", spawn, unit_.c_str());
    }
  }

 private:
  double find(const std::string& prefix) const {
    for (const auto& [name, time] : times_) {
      if (name.rfind(prefix, 0) == 0) return time;
    }
    return -1;
  }
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::string unit_;
  std::map<std::string, double> times_;
};

}  // namespace vexo_bench
