// What the builders add over constructing the same component directly:
// build_modality_converter under KWARGS (the Qwen speech engine), LMRP and
// PRESET (the image captioner), and build_media_toolkit_bulk of 50
// build entries against 50 MediaToolkit::build calls with the same
// overrides. Nothing here touches the network: converters are only built.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_inference/request_processor/build_lm_request_processor.h"
#include "vexo_multimodal/builder.h"
#include "vexo_multimodal/media_toolkit/composite_mixin.h"
#include "vexo_multimodal/media_toolkit/media_toolkit.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"

namespace {

namespace b = vexo_multimodal::builder;
namespace mc = vexo_multimodal::modality_converter;
namespace mt = vexo_multimodal::media_toolkit;
using vexo_multimodal::constants::Modality;
using vexo_multimodal::constants::ModalityConverterApproach;
using vexo_multimodal::constants::ModalityConverterTask;

// The model id behind every LM-based row, so the builder and direct rows of each pair build from
// the same invoker configuration.
constexpr const char* kModel = "openai-compatible/http://127.0.0.1:9/v1:fake-vlm";

// Returns a fresh map on each call. The preset builder row nests it under "lm_invoker_kwargs",
// while the preset direct row hands it to from_preset as the kwargs themselves.
vexo::Map invoker() { return vexo::Map{{"model_id", kModel}, {"credentials", "sk-bench"}}; }
// The request-processor configuration for the LMRP rows: the invoker map plus a user template.
vexo::Map lmrp() {
  vexo::Map m = invoker();
  m.set("user_template", "Describe {filename}.");
  return m;
}

// The builder receives the Qwen engine's options as untyped kwargs, with no preset. The direct row
// fills QwenAsrOptions with the same model and base_url, so the gap between the two rows is the
// builder's dispatch and option translation.
void BM_Kwargs_Builder_QwenEngine(benchmark::State& state) {
  // Built once, outside the timed loop, so only the build call is measured.
  const vexo::Kwargs kwargs{{"base_url", "http://127.0.0.1:9/v1"}, {"model", "qwen3-asr"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(b::build_modality_converter(
        Modality::AUDIO, Modality::TEXT, ModalityConverterTask::TRANSCRIPT,
        ModalityConverterApproach::ASR, std::nullopt, {}, "kwargs", kwargs));
  }
}
void BM_Kwargs_Direct_QwenEngine(benchmark::State& state) {
  for (auto _ : state) {
    // Each temporary shared_ptr is released at the end of its statement, so destruction is timed
    // here just as it is for the builder's result.
    benchmark::DoNotOptimize(std::make_shared<mc::ASRBasedQwenAudioToText>(
        mc::QwenAsrOptions{.model = "qwen3-asr", .base_url = "http://127.0.0.1:9/v1"}));
  }
}

// The whole request-processor map goes in under "lmrp_config". The direct row calls
// build_lm_request_processor on the same map and wraps the result, so both rows pay for building
// the request processor.
void BM_Lmrp_Builder_ImageCaptioner(benchmark::State& state) {
  const vexo::Kwargs kwargs{{"lmrp_config", lmrp()}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(b::build_modality_converter(
        Modality::IMAGE, Modality::TEXT, ModalityConverterTask::CAPTIONING,
        ModalityConverterApproach::LM_BASED, std::nullopt, {}, {}, kwargs));
  }
}
void BM_Lmrp_Direct_ImageCaptioner(benchmark::State& state) {
  const vexo::Map config = lmrp();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::make_shared<mc::LMBasedImageToCaption>(vexo_inference::build_lm_request_processor(config)));
  }
}

// The "default" preset, with the invoker settings nested under "lm_invoker_kwargs".
void BM_Preset_Builder_ImageCaptioner(benchmark::State& state) {
  const vexo::Kwargs kwargs{{"lm_invoker_kwargs", invoker()}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(b::build_modality_converter(
        Modality::IMAGE, Modality::TEXT, ModalityConverterTask::CAPTIONING,
        ModalityConverterApproach::LM_BASED, "default", {}, {}, kwargs));
  }
}
void BM_Preset_Direct_ImageCaptioner(benchmark::State& state) {
  const vexo::Kwargs lm = invoker();
  for (auto _ : state) {
    benchmark::DoNotOptimize(mc::LMBasedImageToCaption::from_preset("default", lm));
  }
}

// Both bulk rows build this many segmenters per iteration, so their times compare directly; divide
// by 50 for the cost of one component.
constexpr int kSpecs = 50;

// One bulk entry holds a component name, its kwargs and per-processor backend overrides. The
// direct row splits these same pieces into MediaToolkit::build's name, backend and kwargs
// arguments plus a configure_processor_backends call.
vexo::Map spec() {
  return vexo::Map{{"name", "FixedDurationSegmenter"},
                   {"kwargs", vexo::Map{{"segment_durations", vexo::List{2.0, 2.0}},
                                        {"backend", "gstreamer"}}},
                   {"processor_backends", vexo::Map{{"VideoClipProcessor", "gstreamer"}}}};
}

void BM_Bulk50_Builder_Segmenters(benchmark::State& state) {
  // Fifty copies of one entry, made before timing starts.
  const vexo::List specs(kSpecs, vexo::Value(spec()));
  for (auto _ : state) benchmark::DoNotOptimize(b::build_media_toolkit_bulk(specs));
}
void BM_Bulk50_Direct_Segmenters(benchmark::State& state) {
  // No "backend" key here: the direct row passes "gstreamer" as build's second argument instead.
  const vexo::Kwargs kwargs{{"segment_durations", vexo::List{2.0, 2.0}}};
  const vexo::Map overrides{{"VideoClipProcessor", "gstreamer"}};
  for (auto _ : state) {
    std::vector<mt::MediaToolkitPtr> built;
    built.reserve(kSpecs);
    for (int i = 0; i < kSpecs; ++i) {
      auto component = mt::MediaToolkit::build("FixedDurationSegmenter", "gstreamer", kwargs);
      // A dynamic_cast to a reference throws std::bad_cast when the component is not a
      // CompositeMediaMixin.
      dynamic_cast<mt::CompositeMediaMixin&>(*component).configure_processor_backends(overrides);
      built.push_back(std::move(component));
    }
    // The vector is destroyed at the end of each iteration, so freeing the 50 components is timed,
    // as it is for the bulk builder's temporary result.
    benchmark::DoNotOptimize(built);
  }
}

// Each builder row is registered next to its direct counterpart, so the pairs sit side by side in
// the output.
BENCHMARK(BM_Kwargs_Builder_QwenEngine);
BENCHMARK(BM_Kwargs_Direct_QwenEngine);
BENCHMARK(BM_Lmrp_Builder_ImageCaptioner);
BENCHMARK(BM_Lmrp_Direct_ImageCaptioner);
BENCHMARK(BM_Preset_Builder_ImageCaptioner);
BENCHMARK(BM_Preset_Direct_ImageCaptioner);
BENCHMARK(BM_Bulk50_Builder_Segmenters);
BENCHMARK(BM_Bulk50_Direct_Segmenters);

}  // namespace

// Supplies main, which parses the usual benchmark flags such as --benchmark_filter.
BENCHMARK_MAIN();
