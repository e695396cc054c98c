// Runs every damaged input through every GStreamer processor, `rounds` times,
// and prints one line per run:
//   <processor>\t<input>\t<outcome>\t<seconds>
// where the outcome is "ok" or the error's class name. A time-out shows as
// MediaOperationTimeoutError.
//
//   vexo_bench_gst_bad_inputs <rounds> <timeout seconds> [label part]
//     (only the inputs whose label holds the part, "webm cut at 1" say)
//   vexo_bench_gst_bad_inputs fixtures      (makes the damaged files, prints them)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/media_toolkit/processor/gst_bad_input_runs.h"

namespace gt = vexo_multimodal::media_toolkit::gst_testing;

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "fixtures") {
    for (const auto& d : vexo_testing::damaged_media()) std::printf("%s\n", vexo_testing::damaged_file(d).c_str());
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <rounds> <timeout seconds> [label part] | fixtures\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const std::int64_t timeout = std::atoll(argv[2]);
  const std::string only = argc == 4 ? argv[3] : "";
  vexo_core::LoggerManager().get_logger()->setLevel("CRITICAL");  // the warnings of damaged input
  const auto runs = gt::bad_input_runs(timeout);
  std::vector<vexo_testing::DamagedMedia> inputs;
  for (auto& d : vexo_testing::damaged_media())
    if (d.label.find(only) != std::string::npos) inputs.push_back(std::move(d));
  for (int round = 0; round < rounds; ++round) {
    for (const auto& run : runs) {
      for (const auto& damaged : inputs) {
        const auto file = vexo_testing::damaged_file(damaged);
        const auto started = std::chrono::steady_clock::now();
        const std::string outcome = gt::outcome_of(run, file, damaged.mime_type);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("%s\t%s\t%s\t%.3f\n", run.processor, damaged.label.c_str(), outcome.c_str(), took.count());
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
