// A cancelled call that waits for a worker-pool thread, under load: every
// pool thread runs a 150 ms job (about one media call) and as many jobs again
// are queued behind them; then one more call is queued and cancelled at once.
// The time reported (manual time) runs from the cancellation to the end of
// the caller. A pool that skips a job cancelled before it started ends the
// call in microseconds; one that waits for a free thread and then runs the
// job takes the backlog plus the job.
//
//   vexo_bench_worker_pool
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/vexo_core/concurrency.h"
#include "testing/worker_pool_gate.h"
#ifdef VEXO_BENCH_GST_WORKER
#include "vexo_multimodal/media_toolkit/processor/backends/base_gstreamer_processor.h"
#endif

namespace {

using namespace std::chrono_literals;
constexpr auto kCallLength = 150ms;

void one_call() { std::this_thread::sleep_for(kCallLength); }

void measure(benchmark::State& state, const std::function<asio::awaitable<void>()>& call) {
  for (auto _ : state) {
    const std::size_t load = 2 * vexo_core::worker_pool_threads();
    for (std::size_t i = 0; i < load; ++i) asio::post(vexo_core::worker_pool(), one_call);
    vexo_testing::CancellableCall queued(call());
    const auto cancelled = std::chrono::steady_clock::now();
    queued.cancel.emit(asio::cancellation_type::terminal);
    queued.loop.run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count());
    vexo_testing::drain_worker_pool();
  }
}

void BM_CancelledQueuedAsyncify(benchmark::State& state) {
  measure(state, [] {
    auto job = vexo_core::asyncify(&one_call);
    return job();
  });
}

void BM_CancelledQueuedPoolJobWithHook(benchmark::State& state) {
  measure(state, [] { return vexo_core::run_on_worker_pool(&one_call, [] {}); });
}

#ifdef VEXO_BENCH_GST_WORKER
void BM_CancelledQueuedGstWorker(benchmark::State& state) {
  measure(state, [] { return vexo_multimodal::media_toolkit::run_pipeline_in_worker(&one_call); });
}
#endif

}  // namespace

BENCHMARK(BM_CancelledQueuedAsyncify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CancelledQueuedPoolJobWithHook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#ifdef VEXO_BENCH_GST_WORKER
BENCHMARK(BM_CancelledQueuedGstWorker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

BENCHMARK_MAIN();
