// The cost of captioning the 60 s 1280x720 30 fps H.264+AAC fixture through
// LMBasedVideoToCaption::from_preset with a Gemini fake on loopback that
// answers at once, whole and by stage:
//   Convert            convert() of the video bytes through the preset: frame
//                      sampling at 1 fps, duration probe, request building and
//                      encoding, HTTP on 127.0.0.1, answer validation, result.
//   FrameSampling      the preset's frame sampler alone on the video.
//   DurationProbe      the container-header duration read of the sampled video.
//   RequestBuilding    prompt variables, their check and the rendered prompts.
//   RequestRoundTrip   the request processor's process() with the sampled
//                      video: Gemini request body (base64 media, JSON), HTTP
//                      on loopback, reply parsing, JSON output transformer.
//   AnswerValidation   the answer checks and its caption metadata (12 segments).
//   ContentSniff       the media profiler's content sniff of the sampled video
//                      (the video check of convert), and
//   AttachmentFactory  Attachment::from_bytes of it (two sniffs and a name
//                      hash): the per-medium costs inside LibraryOverhead.
//   LibraryOverhead    convert() of the sampled video with no transform chain
//                      and a processor that renders the prompts and answers in
//                      process: everything the library adds besides frame
//                      sampling and the encoding and sending of the media.
// GStreamer's first pipeline (plug-in loading) runs before any timing.
// Each benchmark reports the process's peak RSS so far as peak_rss_mib; run
// one benchmark per process (--benchmark_filter) to read a stage's own peak.
//
//   vexo_bench_video_caption [--benchmark_filter=Convert]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "support/json_repair/json_repair.h"
#include "testing/http_server.h"
#include "testing/media_fixtures.h"
#include "vexo_multimodal/modality_converter/video_to_text.h"
#include "vexo_multimodal/utils/media_profiler.h"

namespace {

using vexo_multimodal::modality_converter::LMBasedVideoToCaption;
namespace mc = vexo_multimodal::modality_converter;

// Twelve 5 s segments in M.SS times, each with two transcripts and keyframes.
std::string answer_text() {
  nlohmann::json segments = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    const auto mmss = [](double seconds) {
      const int minutes = static_cast<int>(seconds) / 60;
      return minutes + (seconds - minutes * 60) / 100.0;
    };
    const double start = i * 5.0;
    segments.push_back({{"start_time", mmss(start)},
                        {"end_time", mmss(start + 5)},
                        {"transcripts",
                         {{{"text", "The presenter explains the next slide."},
                           {"start_time", mmss(start + 0.5)},
                           {"end_time", mmss(start + 2)},
                           {"lang_id", "en"}},
                          {{"text", "A question comes from the audience."},
                           {"start_time", mmss(start + 2.5)},
                           {"end_time", mmss(start + 4.5)},
                           {"lang_id", "en"}}}},
                        {"keyframes",
                         {{{"caption", "A presenter stands next to a screen."}, {"time_offset", mmss(start + 1)}},
                          {{"caption", "The audience listens."}, {"time_offset", mmss(start + 3)}}}}});
  }
  return nlohmann::json{{"video_summary", "A short talk with questions from the audience."},
                        {"segments", segments}}
      .dump();
}

const std::string& answer() {
  static const std::string text = answer_text();
  return text;
}

// A Gemini generateContent endpoint that answers at once, reading nothing.
class InstantGemini {
 public:
  InstantGemini()
      : reply_(nlohmann::json{{"candidates",
                               {{{"content", {{"role", "model"}, {"parts", {{{"text", answer()}}}}}},
                                 {"finishReason", "STOP"}}}}}
                   .dump()),
        server_([this](httplib::Server& s) {
          s.Post(R"(/v1beta/models/([^:]+):generateContent)",
                 [this](const httplib::Request&, httplib::Response& res) {
                   res.set_content(reply_, "application/json");
                 });
        }) {}
  vexo::Kwargs kwargs() const {
    return {{"model_id", "google/gemini-2.5-flash"},
            {"credentials", "bench-key"},
            {"config", vexo::Map{{"base_url", server_.base_url()},
                                 {"retry_config", vexo::Map{{"timeout", 60}, {"max_retries", 0}}}}}};
  }

 private:
  std::string reply_;
  vexo::testing::HttpServer server_;
};

InstantGemini& gemini() {
  static InstantGemini fake;
  return fake;
}

template <class T>
T run(asio::awaitable<T> awaitable) {
  asio::io_context io;
  T out{};
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(awaitable), [&](std::exception_ptr e, T value) {
    failure = e;
    out = std::move(value);
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

const std::string& video() {
  static const std::string bytes =
      vexo_testing::read_file(vexo_testing::media_fixture(vexo_testing::bench_h264_aac_720p()));
  return bytes;
}

std::shared_ptr<LMBasedVideoToCaption> preset() {
  static const auto captioner = LMBasedVideoToCaption::from_preset("default", gemini().kwargs());
  return captioner;
}

const vexo_inference::AttachmentPtr& sampled() {
  static const vexo_inference::AttachmentPtr attachment = [] {
    auto chain = preset()->transform;
    if (!chain || chain->empty()) throw std::runtime_error("the preset has no frame sampler");
    return vexo_multimodal::media_toolkit::single_attachment(
        run(chain->at(0)->process(vexo_inference::Attachment::from_bytes(vexo::Bytes(video())))));
  }();
  return attachment;
}

void report_rss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const vexo::Kwargs& options() {
  static const vexo::Kwargs o{{"language", "English"}, {"number_of_captions", 2}};
  return o;
}

void Convert(benchmark::State& state) {
  auto captioner = preset();
  (void)sampled();  // the first pipeline loads GStreamer's plug-ins: not timed
  for (auto _ : state) {
    state.PauseTiming();
    vexo::Value source{vexo::Bytes(video())};  // the caller's bytes
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(captioner->convert(std::move(source), options())));
  }
  report_rss(state);
}

void FrameSampling(benchmark::State& state) {
  auto sampler = preset()->transform->at(0);
  auto input = vexo_inference::Attachment::from_bytes(vexo::Bytes(video()));
  for (auto _ : state) {
    vexo_multimodal::media_toolkit::MediaValue in = input;
    benchmark::DoNotOptimize(run(sampler->process(std::move(in))));
  }
  state.counters["output_kib"] = static_cast<double>(sampled()->data.size()) / 1024.0;
  report_rss(state);
}

void DurationProbe(benchmark::State& state) {
  auto captioner = preset();
  const auto& video = *sampled();
  for (auto _ : state) benchmark::DoNotOptimize(captioner->_get_video_duration_seconds(video));
  report_rss(state);
}

void RequestBuilding(benchmark::State& state) {
  auto captioner = preset();
  const auto caption = vexo_multimodal::schema::Caption::model_validate(vexo::Value(options()));
  const std::vector<vexo_inference::ContentItem> media{sampled()};
  for (auto _ : state) {
    const vexo::Map params = captioner->_build_prompt_params(*sampled(), caption);
    captioner->_check_prompt_variables(params);
    benchmark::DoNotOptimize(captioner->lm_request_processor->prompt_builder->format(params, media));
  }
  report_rss(state);
}

void RequestRoundTrip(benchmark::State& state) {
  auto captioner = preset();
  const auto caption = vexo_multimodal::schema::Caption::model_validate(vexo::Value(options()));
  const vexo::Map params = captioner->_build_prompt_params(*sampled(), caption);
  for (auto _ : state) {
    vexo_inference::ProcessOptions request;
    request.extra_contents = {sampled()};
    benchmark::DoNotOptimize(run(captioner->lm_request_processor->process(params, std::move(request))));
  }
  report_rss(state);
}

void AnswerValidation(benchmark::State& state) {
  auto captioner = preset();
  const vexo_inference::LMOutput output{.text = answer(), .structured_output = vexo::repair_json(answer())};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        captioner->_to_video_caption_metadata(captioner->_validate_response(output), 60.0));
  }
  report_rss(state);
}

// Renders the prompts as the real processor does, then answers at once.
class InstantProcessor : public vexo_inference::LMRequestProcessor {
 public:
  using LMRequestProcessor::LMRequestProcessor;
  asio::awaitable<vexo_inference::LMOutput> process(vexo::Map variables,
                                                    vexo_inference::ProcessOptions options) override {
    benchmark::DoNotOptimize(prompt_builder->format(variables, options.extra_contents));
    co_return vexo_inference::LMOutput{.text = answer(), .structured_output = vexo::repair_json(answer())};
  }
};

void LibraryOverhead(benchmark::State& state) {
  const auto& processor = preset()->lm_request_processor;
  LMBasedVideoToCaption captioner(
      std::make_shared<InstantProcessor>(processor->prompt_builder, processor->lm_invoker));
  for (auto _ : state) {
    state.PauseTiming();
    vexo::Value source{sampled()->data};  // the caller's bytes
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(captioner.convert(std::move(source), options())));
  }
  report_rss(state);
}

void ContentSniff(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexo_multimodal::utils::profile_media(sampled()->data));
}

void AttachmentFactory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    vexo::Bytes bytes = sampled()->data;
    state.ResumeTiming();
    benchmark::DoNotOptimize(vexo_inference::Attachment::from_bytes(std::move(bytes)));
  }
}

BENCHMARK(Convert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FrameSampling)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DurationProbe)->Unit(benchmark::kMicrosecond);
BENCHMARK(RequestBuilding)->Unit(benchmark::kMicrosecond);
BENCHMARK(RequestRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AnswerValidation)->Unit(benchmark::kMicrosecond);
BENCHMARK(ContentSniff)->Unit(benchmark::kMicrosecond);
BENCHMARK(AttachmentFactory)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryOverhead)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "fixture") {
    std::cout << vexo_testing::media_fixture(vexo_testing::bench_h264_aac_720p()).string() << "\n";
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
