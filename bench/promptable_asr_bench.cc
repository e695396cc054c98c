// The Qwen3-ASR and Whisper engines: per-request overhead against a loopback
// OpenAI-compatible fake that answers at once (1 MB and 20 MB of audio), and
// the Whisper upload size reduction as a one-shot command for the script to
// time next to ffmpeg and Python.
//
//   vexo_bench_promptable_asr make PATH SECONDS RATE CHANNELS   # noise WAV
//   vexo_bench_promptable_asr reduce PATH      # _reduce_file_size of the file
//   vexo_bench_promptable_asr serve            # prints the fake's base URL,
//                                              # serves until stdin closes
//   vexo_bench_promptable_asr --base=URL --inputs=DIR [benchmark flags]
//       the engines against the fake at URL (their own fake when absent);
//       --inputs writes the 1 MB and 20 MB WAV files there for the Python side
//
// bench/run_promptable_asr.sh runs them all and the same requests by httpx.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

namespace {

using vexo_multimodal::modality_converter::ASRBasedOpenAIAudioToText;
using vexo_multimodal::modality_converter::ASRBasedQwenAudioToText;

constexpr const char* kKey = "bench-key";
constexpr const char* kQwenReply =
    R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":)"
    R"("<|language|>English<|text|>Hello world.<|timestamps|><|0.0|>Hello<|0.5|> <|0.5|>world.<|1.0|>"},)"
    R"("finish_reason":"stop"}]})";
constexpr const char* kWhisperReply =
    R"({"language":"english","text":"Hello world.","segments":[{"text":"Hello world.","start":0.0,"end":1.5}]})";

// Both endpoints, answering at once. The body is read and dropped as it
// arrives: storing it would cost the fake more than the client's own work.
void drain(const httplib::Request& req, const httplib::ContentReader& reader) {
  auto drop = [](const char*, std::size_t) { return true; };
  if (req.is_multipart_form_data()) {
    reader([](const httplib::MultipartFormData&) { return true; }, drop);
  } else {
    reader(drop);
  }
}

std::unique_ptr<vexo::testing::HttpServer> make_fake() {
  return std::make_unique<vexo::testing::HttpServer>([](httplib::Server& s) {
    s.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
      drain(req, reader);
      res.set_content(kQwenReply, "application/json");
    });
    s.Post("/v1/audio/transcriptions", [](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
      drain(req, reader);
      res.set_content(kWhisperReply, "application/json");
    });
  });
}

// 16-bit WAV of white noise (FLAC cannot shrink it: the worst case).
vexo::Bytes noise_wav(long frames, int rate, int channels) {
  auto rng = std::make_shared<std::mt19937>(7);
  auto dist = std::make_shared<std::uniform_real_distribution<double>>(-0.9, 0.9);
  return vexo_testing::make_audio({.sample_rate = rate,
                                   .channels = channels,
                                   .frames = frames,
                                   .sample = [rng, dist](long, int) { return (*dist)(*rng); }});
}

// Stereo 16 kHz noise of about `megabytes` MB.
vexo::Bytes sized_wav(int megabytes) {
  return noise_wav(static_cast<long>(megabytes) * 1000 * 1000 / 4, 16000, 2);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string g_base;  // "http://127.0.0.1:<port>"

const vexo::Bytes& audio(int megabytes) {
  static const vexo::Bytes one = sized_wav(1), twenty = sized_wav(20);
  return megabytes == 1 ? one : twenty;
}

// A caller that holds the audio hands it over (moves it); making each
// iteration's copy is not timed.
template <class Engine>
void convert_each(benchmark::State& state, Engine& engine) {
  const vexo::Bytes& bytes = audio(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    vexo::Value source(bytes);
    state.ResumeTiming();
    auto segments = vexo::testing::run(engine.convert(std::move(source)));
    if (segments.size() != 1) state.SkipWithError("unexpected result");
  }
}

void BM_qwen(benchmark::State& state) {
  ASRBasedQwenAudioToText engine({.api_key = kKey, .base_url = g_base + "/v1"});
  convert_each(state, engine);
}

// The WAV uploaded as it is (its format exempt from conversion): the request
// alone, as httpx sends it.
void BM_whisper_upload(benchmark::State& state) {
  ASRBasedOpenAIAudioToText engine({.api_key = std::string(kKey),
                                    .skip_conversion_for_formats = std::vector<std::string>{"wav"},
                                    .base_url = g_base + "/v1"});
  convert_each(state, engine);
}

// The default path: the WAV converted to mono FLAC first.
void BM_whisper_flac(benchmark::State& state) {
  ASRBasedOpenAIAudioToText engine({.api_key = std::string(kKey), .base_url = g_base + "/v1"});
  convert_each(state, engine);
}

BENCHMARK(BM_qwen)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_whisper_upload)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_whisper_flac)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

int usage() {
  std::cerr << "usage: vexo_bench_promptable_asr make PATH SECONDS RATE CHANNELS | reduce PATH | "
               "serve | [--base=URL] [--inputs=DIR] [benchmark flags]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make") {
    if (argc != 6) return usage();
    const int rate = std::stoi(argv[4]);
    write_file(argv[2], noise_wav(static_cast<long>(std::stod(argv[3]) * rate), rate, std::stoi(argv[5])).data);
    return 0;
  }
  if (mode == "reduce") {
    if (argc != 3) return usage();
    const vexo::Bytes input(read_file(argv[2]));
    ASRBasedOpenAIAudioToText engine({.api_key = std::string(kKey)});
    const vexo::Bytes reduced = engine._reduce_file_size(input);
    std::printf("%zu -> %zu bytes\n", input.size(), reduced.size());
    return 0;
  }
  if (mode == "serve") {
    auto fake = make_fake();
    std::cout << fake->base_url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }

  std::vector<char*> rest{argv[0]};
  std::string inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--base=", 0) == 0) {
      g_base = arg.substr(7);
    } else if (arg.rfind("--inputs=", 0) == 0) {
      inputs = arg.substr(9);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::unique_ptr<vexo::testing::HttpServer> own_fake;
  if (g_base.empty()) {
    own_fake = make_fake();
    g_base = own_fake->base_url();
  }
  if (!inputs.empty()) {
    write_file(inputs + "/audio1.wav", audio(1).data);
    write_file(inputs + "/audio20.wav", audio(20).data);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
