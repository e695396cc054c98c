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
//   vexo_bench_hybrid [--benchmark_filter=Hybrid]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "testing/media_fixtures.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/hybrid_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/lm_based_video_to_caption.h"
#include "vexo_multimodal/modality_converter/video_to_text/video_to_caption/video_caption_test_support.h"

namespace {

namespace mc = vexo_multimodal::modality_converter;
using mc::testing::ScriptedProcessor;
using vexo::testing::run;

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

std::shared_ptr<mc::LMBasedVideoToCaption> lm_captioner() {
  return std::make_shared<mc::LMBasedVideoToCaption>(
      std::make_shared<ScriptedProcessor>(std::vector{ScriptedProcessor::answer(kAnswer)}));
}

const vexo::Kwargs& options() {
  static const vexo::Kwargs o{{"language", "English"}, {"number_of_captions", 2}};
  return o;
}

template <class Captioner>
void convert_each(benchmark::State& state, Captioner& captioner) {
  for (auto _ : state) {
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
  mc::HybridVideoToCaption captioner({.video_captioner = lm_captioner()});
  convert_each(state, captioner);
}

void SourceCopy(benchmark::State& state) {
  for (auto _ : state) {
    vexo::Value source{video()};
    benchmark::DoNotOptimize(source);
  }
}

BENCHMARK(LMCaptionerAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(HybridDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(SourceCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  (void)video();  // the fixture is made before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
