// The library's own cost per image caption, with a model that answers at once:
//   InProcess   convert() with a request processor that renders the prompts and
//               answers immediately: source decoding and MIME check, EXIF read,
//               caption options, prompt variables and attachments, rendering,
//               formatting and the merge of the options. No network.
//   Loopback    the same through a real invoker against a loopback provider
//               that answers at once (request body with the base64 image, HTTP
//               on 127.0.0.1, reply parsing).
//   Format      the free-text and structured formatters alone.
// Images: a 64x64 PNG and a 1280x720 JPEG, made once with libvips.
//
//   vexo_bench_image_caption [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <vips/vips8>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/instant_processor.h"
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"
#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "testing/http_server.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace {

using vexo_multimodal::modality_converter::LMBasedImageToCaption;
using vexo_multimodal::schema::TextResult;

// Reply the fake model gives: a JSON object holding three captions, as many as kOptions asks for.
// The in-process and loopback benchmarks and the free-text formatter benchmark all use it.
constexpr const char* kAnswer =
    R"({"captions": ["A harbour at dusk", "Boats moored in a harbour", "Evening light on water"]})";

// Builds a three-band 8-bit image from Gaussian noise, tagged sRGB, and encodes it with the
// libvips saver chosen by `suffix`; options in brackets such as "[Q=85]" go to that saver. Noise
// keeps the encoders from shrinking the image to almost nothing.
std::string encoded_image(int width, int height, const char* suffix) {
  VIPS_INIT("image_caption_bench");
  vips::VImage img = vips::VImage::gaussnoise(width, height)
                         .bandjoin({vips::VImage::gaussnoise(width, height),
                                    vips::VImage::gaussnoise(width, height)})
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // write_to_buffer allocates the encoded bytes with GLib; they are copied into a std::string and
  // then released with g_free.
  void* buffer = nullptr;
  size_t length = 0;
  img.write_to_buffer(suffix, &buffer, &length);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// Function-local statics encode each image once, on first use, which happens before any timed loop
// reads it. Index 0 gives the PNG; any other index gives the JPEG.
const std::string& image(int index) {
  static const std::string small = encoded_image(64, 64, ".png");
  static const std::string large = encoded_image(1280, 720, ".jpg[Q=85]");
  return index == 0 ? small : large;
}

// Drives one convert() coroutine to completion on `io`. The completion handler stores any
// exception, and it is rethrown after run(), so a failing conversion stops the benchmark instead
// of being dropped.
TextResult run(asio::io_context& io, LMBasedImageToCaption& captioner, const vexo::Value& source,
               const vexo::Kwargs& options) {
  TextResult out;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { out = co_await captioner.convert(source, options); },
      [&](std::exception_ptr e) { failure = e; });
  // run() leaves the context stopped once it runs out of work; without restart() every call after
  // the first would return at once and skip the conversion.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return out;
}

const vexo::Kwargs kOptions{{"language", "English"}, {"number_of_captions", 3}};

void BM_CaptionInProcess(benchmark::State& state) {
  // The default preset is built only to borrow its prompt builder, invoker and formatter.
  // InstantProcessor::process only renders the prompt, so this endpoint is not contacted on that
  // path.
  const auto preset = LMBasedImageToCaption::from_preset(
      "default", vexo::Kwargs{{"model_id", "openai-compatible/http://127.0.0.1:9/v1:unused"}});
  LMBasedImageToCaption captioner(
      std::make_shared<vexo_bench::InstantProcessor>(preset->lm_request_processor->prompt_builder,
                                                     preset->lm_request_processor->lm_invoker, kAnswer),
      preset->formatter);
  // The source is wrapped once, outside the loop, so each iteration measures only convert().
  const vexo::Value source(vexo::Bytes(image(static_cast<int>(state.range(0)))));
  asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(run(io, captioner, source, kOptions));
  state.SetLabel(state.range(0) == 0 ? "64x64 png" : "1280x720 jpeg");
  // Throughput is counted in encoded input bytes: iterations × image size.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.as_bytes().size()));
}
BENCHMARK(BM_CaptionInProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CaptionLoopback(benchmark::State& state) {
  // An OpenAI-style chat completion with kAnswer as the assistant content, serialised once so the
  // handler only copies it.
  const std::string reply =
      nlohmann::json{{"choices",
                      {{{"message", {{"role", "assistant"}, {"content", kAnswer}}},
                        {"finish_reason", "stop"}}}}}
          .dump();
  // The handler captures `reply` by reference. `reply` is declared before `server`, so it is
  // destroyed after the server stops.
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(reply, "application/json");
    });
  });
  // The captioner uses the preset's real invoker, aimed at the loopback server, so each iteration
  // pays for request building, HTTP and reply parsing.
  const auto captioner = LMBasedImageToCaption::from_preset(
      "default", vexo::Kwargs{{"model_id", "openai-compatible/" + server.base_url() + "/v1:bench"}});
  const vexo::Value source(vexo::Bytes(image(static_cast<int>(state.range(0)))));
  asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(run(io, *captioner, source, kOptions));
  state.SetLabel(state.range(0) == 0 ? "64x64 png" : "1280x720 jpeg");
}
BENCHMARK(BM_CaptionLoopback)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FreeTextFormat(benchmark::State& state) {
  const vexo_multimodal::modality_converter::FreeTextCaptionOutputFormatter formatter;
  // The formatter alone, on the same answer the model returns above.
  const vexo::Value answer(kAnswer);
  for (auto _ : state) benchmark::DoNotOptimize(formatter.format(answer));
}
BENCHMARK(BM_FreeTextFormat);

void BM_StructuredFormat(benchmark::State& state) {
  const vexo_multimodal::modality_converter::StructuredCaptionOutputFormatter formatter;
  // A fenced YAML block in the shape the structured formatter parses, covering nested
  // technical_info keys.
  const vexo::Value answer(
      "```yaml\nimage_type: Machine Part\ntechnical_info:\n  machine_model: MK9\n"
      "  machine_component: cutter\n  defect_type: None\n  defect_classification: None\n"
      "context: Maintenance manual\n```");
  for (auto _ : state) benchmark::DoNotOptimize(formatter.format(answer));
}
BENCHMARK(BM_StructuredFormat);

}  // namespace

BENCHMARK_MAIN();
