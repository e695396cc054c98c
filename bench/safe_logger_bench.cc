// Cost of one safe-logger call: at a level the wrapped logger does not enable
// (debug on a WARNING logger) and at an enabled one, formatting and redacting
// into a handler that discards the record.
#include <benchmark/benchmark.h>

#include "platform/vexo_core/utils/logger_manager.h"
#include "vexo_multimodal/utils/safe_logger.h"

namespace {

class NullHandler : public vexo_core::Handler {
 public:
  void emit(const vexo_core::LogRecord& record) override { benchmark::DoNotOptimize(&record); }
};

std::shared_ptr<vexo_multimodal::utils::SafeLogger> bench_logger(const char* name) {
  auto wrapped = vexo_core::LoggerManager().get_logger(name);
  wrapped->setLevel(vexo_core::WARNING);
  wrapped->propagate = false;
  wrapped->addHandler(std::make_shared<NullHandler>());
  return vexo_multimodal::utils::get_safe_logger(name);
}

void BM_SafeLoggerDisabledLevel(benchmark::State& state) {
  auto log = bench_logger("bench.safe_logger.disabled");
  for (auto _ : state) log->debug("converted %s in %d ms", "image.png", 42);
}
BENCHMARK(BM_SafeLoggerDisabledLevel);

void BM_SafeLoggerEnabledText(benchmark::State& state) {
  auto log = bench_logger("bench.safe_logger.text");
  for (auto _ : state) log->warning("converted %s in %d ms", "image.png", 42);
}
BENCHMARK(BM_SafeLoggerEnabledText);

void BM_SafeLoggerEnabledMapping(benchmark::State& state) {
  auto log = bench_logger("bench.safe_logger.mapping");
  const vexo::Map kwargs{{"model_id", "openai/gpt-4o"}, {"api_key", "sk-123"}, {"batch_size", 8}};
  for (auto _ : state) log->warning("building with %s", kwargs);
}
BENCHMARK(BM_SafeLoggerEnabledMapping);

}  // namespace

BENCHMARK_MAIN();
