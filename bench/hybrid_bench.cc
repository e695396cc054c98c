// The hybrid video captioner's own cost.
//
// Direct flow (HybridVideoToCaption in "direct_lm_caption" mode holding an
// LMBasedVideoToCaption), against the same LMBasedVideoToCaption called alone,
// on the 10 s H.264+AAC fixture, no transform chain, with a request processor
// that answers at once (no network, no media encoding):
//   LMCaptionerAlone   LMBasedVideoToCaption::convert of the video bytes.
//   HybridDirect       HybridVideoToCaption::convert of the same bytes: the
//                      captioner's work plus the hybrid's (a second video
//                      check, caption options and duration probe, dispatch,
//                      keyword preparation, answer checks).
//   SourceCopy         one copy of the video bytes into a source value, as
//                      the direct flow makes to hand the captioner its bytes
//                      (convert takes bytes, not a shared attachment).
// The difference of the first two is the hybrid's overhead per video.
//
// Comprehensive flow ("e2e_comprehensive"), and its transcript mapping:
//   BM_ComprehensiveFlowInstant/N   N transcripts, every component answers at
//                                   once in process: the flow's own cost
//                                   (segmentation, mapping, context files,
//                                   keyword building) per video.
//   BM_ComprehensiveFlowGst         a 30 s video, the real GStreamer audio
//                                   extractor and video clipper, transcriber
//                                   and captioner answering at once. Counters:
//                                   stages_ms (extraction + clipping +
//                                   requests, timed inside the same run) and
//                                   overhead_ms (flow time minus stages).
//   BM_MapTranscripts/T/C           T transcripts onto C chunks.
//
//
//   vexo_bench_hybrid [--benchmark_filter=Hybrid]
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/media_fixtures.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor.h"
#include "vexo_multimodal/media_toolkit/processor/video_clip_processor.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption/flows.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"

namespace {

namespace mc = vexo_multimodal::modality_converter;
using mc::testing::ScriptedProcessor;
using vexo::testing::run;

// The 10 s fixture is read once into a static. main calls this before any benchmark, so making the
// fixture is never timed.
const vexo::Bytes& video() {
  static const vexo::Bytes bytes(
      vexo_testing::read_file(vexo_testing::media_fixture(vexo_testing::h264_aac_mp4(10.0))));
  return bytes;
}

// Two 5 s segments in M.SS times.
constexpr const char* kAnswer = R"({"video_summary": "A test pattern drifts.",
  "segments": [{"start_time": 0.0, "end_time": 0.05,
                "keyframes": [{"time_offset": 0.02, "caption": "stripes"}]},
               {"start_time": 0.05, "end_time": 0.1,
                "keyframes": [{"time_offset": 0.07, "caption": "a ball"}]}]})";

// Each call builds a fresh captioner over a scripted processor holding the two-segment answer.
std::shared_ptr<mc::LMBasedVideoToCaption> lm_captioner() {
  return std::make_shared<mc::LMBasedVideoToCaption>(
      std::make_shared<ScriptedProcessor>(std::vector{ScriptedProcessor::answer(kAnswer)}));
}

// Both captioners get the same options, so the two rows differ only in the hybrid's own work.
const vexo::Kwargs& options() {
  static const vexo::Kwargs o{{"language", "English"}, {"number_of_captions", 2}};
  return o;
}

// Shared by both captioner rows, so each pays the same loop costs.
template <class Captioner>
void convert_each(benchmark::State& state, Captioner& captioner) {
  for (auto _ : state) {
    // Copying the source is paused out of the timing, since SourceCopy measures it on its own.
    // Pausing and resuming have a cost of their own, paid equally by both rows.
    state.PauseTiming();
    vexo::Value source{video()};
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(captioner.convert(std::move(source), options())));
  }
}

void LMCaptionerAlone(benchmark::State& state) {
  auto captioner = lm_captioner();
  convert_each(state, *captioner);
}

void HybridDirect(benchmark::State& state) {
  // Only the video captioner is set; every other hybrid option is left at its default.
  mc::HybridVideoToCaption captioner({.video_captioner = lm_captioner()});
  convert_each(state, captioner);
}

// Timed with no pause, to show what one copy of the 10 s video costs.
void SourceCopy(benchmark::State& state) {
  for (auto _ : state) {
    vexo::Value source{video()};
    benchmark::DoNotOptimize(source);
  }
}

BENCHMARK(LMCaptionerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(HybridDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(SourceCopy)->Unit(benchmark::kMicrosecond);

// --- comprehensive flow -------------------------------------------------------

namespace hy = vexo_multimodal::modality_converter::hybrid_video_to_caption;
namespace mt = vexo_multimodal::media_toolkit;
using Clock = std::chrono::steady_clock;
using vexo_core::AudioTranscript;
using vexo_inference::AttachmentPtr;

// Time spent inside the components of one run.
struct StageClock {
  // Accumulates across every run of a benchmark and is never reset, so per-run figures divide it
  // by the iteration count.
  Clock::duration spent{};
  // Measures from just before the co_await until the result arrives, so any suspension inside the
  // component counts as stage time.
  template <class T>
  asio::awaitable<T> timed(asio::awaitable<T> work) {
    const auto start = Clock::now();
    T out = co_await std::move(work);
    spent += Clock::now() - start;
    co_return out;
  }
};

// Answers its fixed segments with no StageClock, so its near-zero cost falls into the flow's
// overhead.
class InstantTranscriber : public mc::ASRBasedAudioToTranscript {
 public:
  explicit InstantTranscriber(Segments answer)
      : ASRBasedAudioToTranscript("InstantTranscriber"), answer_(std::move(answer)) {}

 protected:
  // co_return of a member copies it, so each call hands back a separate copy of the segments.
  asio::awaitable<Segments> _convert(vexo::Value, vexo::Kwargs) override { co_return answer_; }

 private:
  Segments answer_;
};

class InstantCaptioner : public mc::BaseVideoToCaption {
 public:
  // clock_ does not own the StageClock, which must outlive the captioner; in these benchmarks both
  // live in the same benchmark function.
  explicit InstantCaptioner(StageClock* clock) : BaseVideoToCaption("InstantCaptioner"), clock_(clock) {}
  // Overrides convert itself and returns a fixed caption, adding only its own short body to the
  // stage time.
  asio::awaitable<vexo_multimodal::schema::TextResult> convert(vexo::Value, vexo::Kwargs) override {
    const auto start = Clock::now();
    vexo_multimodal::schema::TextResult r;
    r.result = "a caption";
    r.tag = "caption";
    r.metadata = vexo::Map{{"video_summary", "a caption"}, {"segments", vexo::List{}}};
    clock_->spent += Clock::now() - start;
    co_return r;
  }

 protected:
  asio::awaitable<mc::VideoCaptionMetadataPtr> _get_captions(AttachmentPtr, vexo_multimodal::schema::Caption,
                                                         std::optional<double>, vexo::Kwargs) override {
    co_return nullptr;
  }

 private:
  StageClock* clock_;
};

// Forwards to `inner` (or answers `instant` at once), timing the call.
class TimedProcessor : public virtual mt::MediaToolkit {
 public:
  // inner may be null when instant is given. process answers through instant without timing it,
  // and otherwise forwards to inner through the clock.
  TimedProcessor(mt::MediaToolkitPtr inner, StageClock* clock,
                 std::function<mt::MediaValue(const vexo::Kwargs&)> instant = {})
      : MediaToolkit("TimedProcessor", MediaToolkit::SUPPORTED_MIMETYPES()),
        inner_(std::move(inner)), clock_(clock), instant_(std::move(instant)) {}
  asio::awaitable<mt::MediaValue> process(mt::MediaValue input, vexo::Kwargs kwargs = {}) override {
    if (instant_) co_return instant_(kwargs);
    co_return co_await clock_->timed(inner_->process(std::move(input), std::move(kwargs)));
  }

 protected:
  // Returns the input unchanged; it plays no part in the answer, since process is overridden.
  asio::awaitable<mt::MediaValue> _process(mt::MediaValue input, vexo::Kwargs) override { co_return input; }

 private:
  mt::MediaToolkitPtr inner_;
  StageClock* clock_;
  std::function<mt::MediaValue(const vexo::Kwargs&)> instant_;
};

// n back-to-back 10 s transcripts. n = 3 gives 0–10, 10–20 and 20–30 s, which covers the
// video_duration of 10·n passed to the flow.
std::vector<AudioTranscript> ten_second_transcripts(int n) {
  std::vector<AudioTranscript> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.text = "part " + std::to_string(i), .start_time = 10.0 * i, .end_time = 10.0 * (i + 1)});
  }
  return out;
}

// Builds an in-memory MP4 attachment; the instant benchmark fills it with placeholder bytes.
AttachmentPtr video_of(std::string bytes) {
  auto a = std::make_shared<vexo_inference::Attachment>();
  a->data = vexo::Bytes(std::move(bytes));
  a->mime_type = "video/mp4";
  a->filename = "talk.mp4";
  return a;
}

// The captioner and transcriber answer at once, and the captioner reports into the caller's clock.
// Each benchmark then fills in its own processor factories.
hy::FlowContext context(StageClock& clock, int transcripts) {
  hy::FlowContext ctx{.video_captioner = std::make_shared<InstantCaptioner>(&clock),
                      .transcriber = std::make_shared<InstantTranscriber>(ten_second_transcripts(transcripts)),
                      .logger = vexo_core::LoggerManager().get_logger("bench.hybrid")};
  return ctx;
}

void BM_ComprehensiveFlowInstant(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  StageClock clock;
  hy::FlowContext ctx = context(clock, n);
  // The extractor factory yields nullptr, so the instant flow gets no extraction component.
  ctx.processor_factories[std::string(hy::UTILITY_AUDIO_EXTRACTOR)] = [] { return nullptr; };
  // Returns one placeholder clip per window listed under process_config. at() throws if the flow
  // passes no windows.
  const auto clipper = std::make_shared<TimedProcessor>(nullptr, &clock, [](const vexo::Kwargs& kwargs) {
    std::vector<AttachmentPtr> clips;
    const auto& windows = kwargs.at("process_config").as_map().at("windows").as_list();
    for (std::size_t i = 0; i < windows.size(); ++i) clips.push_back(video_of("clip"));
    return mt::MediaValue{clips};
  });
  ctx.processor_factories[std::string(hy::UTILITY_VIDEO_CLIPPER)] = [clipper] { return clipper; };
  const auto video = video_of("video bytes");
  const vexo_multimodal::schema::Caption caption;
  for (auto _ : state) {
    // The flow runs to completion on each iteration. With n = 30, video_duration is 300 s,
    // matching the thirty 10 s transcripts.
    auto out = vexo_core::run_blocking(
        hy::flow_e2e_comprehensive(ctx, video, caption, vexo::Kwargs{{"video_duration", 10.0 * n}}));
    benchmark::DoNotOptimize(out);
  }
  // Items per second here means transcripts per second; the chunks counter records n.
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["chunks"] = n;
}
BENCHMARK(BM_ComprehensiveFlowInstant)->Arg(3)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_ComprehensiveFlowGst(benchmark::State& state) {
  // Without GStreamer the benchmark reports an error instead of a time.
  if (!mt::GST_AVAILABLE) {
    state.SkipWithError("built without GStreamer");
    return;
  }
  vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(30.0);
  // A small frame size keeps the real extraction and clipping cheap.
  spec.width = 320;
  spec.height = 240;
  const auto video = video_of(vexo_testing::read_file(vexo_testing::media_fixture(spec)));
  const vexo_multimodal::schema::Caption caption;
  StageClock clock;
  hy::FlowContext ctx = context(clock, 3);
  const auto extractor =
      std::make_shared<TimedProcessor>(mt::GstAudioExtractionProcessor::create(), &clock);
  const auto clipper = std::make_shared<TimedProcessor>(mt::GstVideoClipProcessor::make(), &clock);
  ctx.processor_factories[std::string(hy::UTILITY_AUDIO_EXTRACTOR)] = [extractor] { return extractor; };
  ctx.processor_factories[std::string(hy::UTILITY_VIDEO_CLIPPER)] = [clipper] { return clipper; };
  // The flow's wall time is kept beside the stage time, so flow_ms and stages_ms rest on the same
  // runs.
  Clock::duration total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto out = vexo_core::run_blocking(
        hy::flow_e2e_comprehensive(ctx, video, caption, vexo::Kwargs{{"video_duration", 30.0}}));
    total += Clock::now() - start;
    benchmark::DoNotOptimize(out);
  }
  const double runs = static_cast<double>(state.iterations());
  const double total_ms = std::chrono::duration<double, std::milli>(total).count() / runs;
  const double stages_ms = std::chrono::duration<double, std::milli>(clock.spent).count() / runs;
  state.counters["flow_ms"] = total_ms;
  state.counters["stages_ms"] = stages_ms;
  // Flow minus stages: for 900 ms of flow and 850 ms of stages, the overhead is 50 ms.
  state.counters["overhead_ms"] = total_ms - stages_ms;
}
// Three fixed iterations, since each run does real media work.
BENCHMARK(BM_ComprehensiveFlowGst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MapTranscripts(benchmark::State& state) {
  const auto transcripts_n = static_cast<std::size_t>(state.range(0));
  const auto chunks_n = static_cast<std::size_t>(state.range(1));
  // A fixed seed keeps the transcripts the same from run to run. Starts fall in [0, chunks) and
  // lengths in [0, 3), so a transcript can reach up to 3 s past its start.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> start(0.0, static_cast<double>(chunks_n));
  std::uniform_real_distribution<double> length(0.0, 3.0);
  std::vector<AudioTranscript> transcripts;
  for (std::size_t i = 0; i < transcripts_n; ++i) {
    const double s = start(random);
    transcripts.push_back({.text = "t", .start_time = s, .end_time = s + length(random)});
  }
  std::vector<hy::Boundary> boundaries;
  // Unit-length chunks: [0,1), [1,2) and so on up to chunks_n.
  for (std::size_t i = 0; i < chunks_n; ++i) boundaries.emplace_back(double(i), double(i + 1));
  for (auto _ : state) {
    auto mapped = hy::_map_transcripts(transcripts, boundaries);
    benchmark::DoNotOptimize(mapped);
  }
  // Transcripts times chunks per call, reported as a rate; 200 by 200 gives 40000 pairs per call.
  state.counters["pairs_per_s"] = benchmark::Counter(
      static_cast<double>(transcripts_n * chunks_n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MapTranscripts)->Args({2000, 2000})->Args({200, 200})->Unit(benchmark::kMillisecond);

}  // namespace

// A custom main, so that the fixture is made before benchmarks start and their flags are parsed.
int main(int argc, char** argv) {
  (void)video();  // the fixture is made before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
