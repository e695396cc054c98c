// Per-conversion overhead of the LM-based transcriber (the "default" preset,
// a Gemini invoker) against a loopback Gemini fake that answers at once, for
// 1 MB and 20 MB WAV audio, with the peak memory one conversion allocates.
// Beside it: Python with httpx doing the same exchange (base64, JSON, POST,
// json.loads, segment checks) and curl posting the prebuilt request body
// (the floor), against the same fake in the same run.
//
//   bash bench/run_lm_transcription.sh
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <string>

#include "bench/tool_compare.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_test_support.h"

// ------------------------------------------------------------ allocations --
// Bytes allocated through operator new on the threads that do the
// conversion; the fake's own threads are left out, since they hold the
// request they receive.
namespace {
// g_current is the running total of live tracked bytes; g_peak is the highest total seen since
// BM_library last reset it.
std::atomic<long long> g_current{0}, g_peak{0};
// Set on the fake server's worker threads so that their allocations, which include the large
// received request, are not counted.
thread_local bool t_untracked = false;

// Counts malloc_usable_size, the allocator's rounded size, so untrack subtracts exactly the same
// amount. The compare-exchange loop raises g_peak only while `now` is higher; on failure it
// reloads `peak` and tries again.
void track(void* p) {
  if (!p || t_untracked) return;
  const long long now = g_current += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
void untrack(void* p) {
  if (p && !t_untracked) g_current -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

// Global replacement of operator new. A size of 0 becomes 1 so each call returns a distinct
// non-null pointer, and failure throws bad_alloc as the standard requires.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  track(p);
  return p;
}
// The array and sized forms forward to the plain ones, so all of these allocations go through
// track and untrack.
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  untrack(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using vexo_multimodal::modality_converter::LMBasedAudioToTranscript;

// A WAV file of about `bytes` bytes.
vexo::Bytes wav(std::size_t bytes) { return vexo_multimodal::modality_converter::lm_based_test::wav((bytes - 44) / 2); }

// httplib workers that allocate outside the counted threads.
class UntrackedQueue : public httplib::TaskQueue {
 public:
  // Wraps each task so that the pool thread marks itself untracked before running it; the
  // thread_local flag then stays set for that thread.
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn)] {
      t_untracked = true;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  // Eight worker threads serve the fake endpoint.
  httplib::ThreadPool pool_{8};
};

constexpr const char* kAnswer =
    R"({"candidates":[{"content":{"role":"model","parts":[{"text":"{\"audio_transcripts\": [{\"text\": \"Speaker 1: halo\", \"start_time\": 0, \"end_time\": 4.5, \"lang_id\": \"id\"}, {\"text\": \"Speaker 2: hello\", \"start_time\": 4.5, \"end_time\": 9.0, \"lang_id\": \"en\"}]}"}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":100,"candidatesTokenCount":40}})";

// Shared state built once: the fake Gemini server, a temporary directory and the two audio
// buffers.
struct World {
  std::mutex mutex;
  std::string last_body;
  vexo::testing::HttpServer gemini{[this](httplib::Server& s) {
    // Makes the server dispatch requests through UntrackedQueue instead of its default queue.
    s.new_task_queue = [] { return new UntrackedQueue(); };
    // The regex accepts any model name in the path.
    s.Post(R"(/v1beta/models/([^/]+):generateContent)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        // The body is copied only when its size changes, so repeated same-size requests avoid a
        // multi-megabyte copy each time. BM_curl and the body counter read what is stored here.
        if (last_body.size() != req.body.size()) last_body = req.body;
      }
      res.set_content(kAnswer, "application/json");
    });
  }};
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory.
  std::string dir = [] {
    char tmpl[] = "/tmp/vexo-lm-bench-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  // 1 << 20 is 1048576 bytes and 20 << 20 is 20971520 bytes.
  vexo::Bytes audio_1mb = wav(1 << 20), audio_20mb = wav(20 << 20);

  // The full generateContent URL, used by the Python script and by curl.
  std::string url() const { return gemini.base_url() + "/v1beta/models/gemini-bench:generateContent"; }
  // A fresh transcriber whose Gemini invoker is pointed at the fake through config.base_url.
  std::shared_ptr<LMBasedAudioToTranscript> transcriber() const {
    return LMBasedAudioToTranscript::from_preset(
        "default", vexo::Kwargs{{"model_id", "google/gemini-bench"},
                                {"api_key", "bench-key"},
                                {"config", vexo::Map{{"base_url", gemini.base_url()}}}});
  }
  // Writes the audio (and, after one conversion, the request body it sent).
  std::string write(const std::string& name, const std::string& data) const {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }
};

World& world() {
  static World w;
  return w;
}

// Arg 1 selects the 1 MB audio; any other arg selects the 20 MB audio.
const vexo::Bytes& audio_of(const benchmark::State& state) {
  return state.range(0) == 1 ? world().audio_1mb : world().audio_20mb;
}

void BM_library(benchmark::State& state) {
  World& w = world();
  auto transcriber = w.transcriber();
  const vexo::Value source(audio_of(state));
  long long peak = 0;
  for (auto _ : state) {
    // Setting g_peak to the current total before each conversion makes peak minus base what that
    // one conversion adds above memory already live.
    const long long base = g_current.load();
    g_peak = base;
    auto segments = vexo::testing::run(transcriber->convert(source));
    peak = std::max(peak, g_peak.load() - base);
    // kAnswer holds two audio_transcripts, so anything other than two segments marks a parsing
    // problem.
    if (segments.size() != 2) state.SkipWithError("unexpected result");
  }
  const double mb = 1024.0 * 1024.0;
  state.counters["peak_MB"] = static_cast<double>(peak) / mb;
  // A reference size for peak_MB: the audio, its base64 size (size*4/3) and the request body. For
  // 1 MB of audio that is about 1 + 1.33 MB plus the body.
  state.counters["audio+b64+body_MB"] =
      static_cast<double>(audio_of(state).size() * 1 + audio_of(state).size() * 4 / 3 + w.last_body.size()) / mb;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * audio_of(state).size()));
}

void BM_httpx(benchmark::State& state) {
  World& w = world();
  const std::string audio_path = w.write("audio.wav", audio_of(state).data);
  const char* script = std::getenv("VEXO_BENCH_HTTPX_SCRIPT");
  // The number of exchanges the script performs per run: 40 for 1 MB and 5 for 20 MB.
  const int per_run = state.range(0) == 1 ? 40 : 5;
  for (auto _ : state) {
    const std::string command = std::string("/usr/bin/python3 ") + (script ? script : "bench/lm_transcription_compare.py") +
                                " " + w.url() + " " + audio_path + " " + std::to_string(per_run);
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (pipe) {
      // The script's first number on stdout is read as seconds. A missing pipe or an unparsable
      // number leaves -1, which ends the benchmark with an error.
      if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
      pclose(pipe);
    }
    if (seconds < 0) {
      state.SkipWithError("the httpx script failed");
      break;
    }
    // With UseManualTime, the recorded time is what the script reports, not the wall time of
    // popen.
    state.SetIterationTime(seconds);
  }
}

void BM_curl(benchmark::State& state) {
  World& w = world();
  {
    // One untimed conversion fills last_body with the real request for this audio size; curl then
    // posts exactly those bytes.
    auto transcriber = w.transcriber();
    vexo::testing::run(transcriber->convert(vexo::Value(audio_of(state))));
  }
  const std::string body_path = w.write("body.json", w.last_body);
  for (auto _ : state)
    vexo_bench::run_tool({"curl", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json", "-H",
                          "x-goog-api-key: bench-key", "--data-binary", "@" + body_path, w.url()});
}

void BM_spawn_true(benchmark::State& state) {
  for (auto _ : state) vexo_bench::run_tool({"true"});
}

}  // namespace

BENCHMARK(BM_library)->Name("library/1MB")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_library)->Name("library/20MB")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
// The iteration count is fixed because every iteration starts a Python process running several
// exchanges.
BENCHMARK(BM_httpx)->Name("httpx/1MB")->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_httpx)->Name("httpx/20MB")->Arg(20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_curl)->Name("curl/1MB")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl)->Name("curl/20MB")->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_spawn_true)->Name("spawn_true")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Pairs of library and reference benchmarks for the ratio table, reported in milliseconds;
  // Initialize runs first so flags are parsed before reporting.
  vexo_bench::RatioReporter reporter({{"library/1MB", "httpx/1MB"},
                                      {"library/20MB", "httpx/20MB"},
                                      {"library/1MB", "curl/1MB"},
                                      {"library/20MB", "curl/20MB"}},
                                     "ms");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
