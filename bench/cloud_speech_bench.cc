// Per-conversion overhead of the Google Cloud Speech-to-Text engine (30 s
// inline, 120 s staged through Cloud Storage) and of the Prosa engine (job
// complete at the first poll), each against loopback fakes that answer at
// once. Beside them, the floor: curl sending the same recognize and submit
// requests to the same fakes, and ffmpeg making the same mono FLAC.
//
//   bash bench/run_cloud_speech.sh
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/tool_compare.h"
#include "testing/audio_fixtures.h"
#include "testing/cloud_fakes.h"
#include "testing/google_cloud_fakes.h"
#include <httplib.h>

#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"

namespace {

using vexo_multimodal::modality_converter::ASRBasedGoogleCloudAudioToText;
using vexo_multimodal::modality_converter::ASRBasedProsaAudioToText;

// Every fixture uses this rate. Frames are seconds times kRate, so wav(30.0) gives 480000 frames
// per channel.
constexpr int kRate = 16000;

// Stereo by default. The frame count truncates through static_cast, so fractional seconds round
// down.
vexo::Bytes wav(double seconds, int channels = 2) {
  return vexo_testing::make_audio(
      {.sample_rate = kRate, .channels = channels, .frames = static_cast<long>(seconds * kRate)});
}

// One shared set of fakes, temporary files and fixtures for every benchmark. Members initialise in
// declaration order: dir must exist before the key file is written into it and before the paths
// built from dir.path(), and both WAVs must exist before the constructor writes them out.
struct World {
  vexo::testing::TempDir dir;
  vexo::testing::FakeGoogleAuth auth;
  vexo::testing::FakeGoogleCloud cloud;
  // The key file written by the fake auth; google() passes its path as the engine's credentials.
  std::string key_path = auth.write_key_file(dir);
  vexo::Bytes wav30 = wav(30.0), wav120 = wav(120.0);
  std::string wav30_path = dir.path() + "/a30.wav", wav120_path = dir.path() + "/a120.wav";
  std::string recognize_body_path = dir.path() + "/recognize.json";
  std::string prosa_body_path = dir.path() + "/submit.json";
  vexo::testing::HttpServer prosa{[](httplib::Server& s) {
    s.Post("/v2/speech/stt", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"job_id":"job-1","status":"created"})", "application/json");
    });
    // The pattern matches any job id, not only the one returned by the submit.
    s.Get(R"(/v2/speech/stt/(.*))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"status":"complete","result":{"data":[{"channel":0,"time_start":0.5,"time_end":1.25,"transcript":"halo"}]}})",
          "application/json");
    });
  }};

  World() {
    // The bucket must exist before the 120 s conversion stores its audio there.
    cloud.add_bucket("audio");
    // One canned result, which is why google() treats any segment count other than 1 as an error.
    cloud.results = R"([{"alternatives":[{"transcript":"halo"}],"resultEndTime":"4.700s","languageCode":"id-id"}])";
    write(wav30_path, wav30.data);
    write(wav120_path, wav120.data);
  }
  static void write(const std::string& path, const std::string& bytes) {
    // An explicit size makes every byte get written, including zero bytes inside the WAV data.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Both the speech and the storage endpoints point at the same fake, and each call builds a new
  // engine.
  ASRBasedGoogleCloudAudioToText google() {
    return ASRBasedGoogleCloudAudioToText({.credentials_json = vexo::Value(key_path),
                                           .bucket_name = "audio",
                                           .endpoints = {.speech = cloud.base_url(), .storage = cloud.base_url()}});
  }
};

// A function-local static is built on the first call and kept until exit. Each benchmark calls
// this before its loop, so creating the fakes and files is never timed.
World& world() {
  static World w;
  return w;
}

// One engine serves all iterations; the two Google rows differ only in which fixture they convert.
void google(benchmark::State& state, bool staged) {
  World& w = world();
  auto engine = w.google();
  const vexo::Bytes& audio = staged ? w.wav120 : w.wav30;
  for (auto _ : state) {
    auto segments = vexo::testing::run(engine.convert(vexo::Value(audio)));
    // SkipWithError marks the run as errored rather than recording a misleading time.
    if (segments.size() != 1) state.SkipWithError("unexpected result");
  }
  // The recognize body the engine sent, for curl to resend.
  World::write(w.recognize_body_path, w.cloud.recognize_bodies().back());
}
void BM_google_inline_30s(benchmark::State& state) { google(state, false); }
void BM_google_staged_120s(benchmark::State& state) { google(state, true); }

void BM_prosa_first_poll_30s(benchmark::State& state) {
  World& w = world();
  ASRBasedProsaAudioToText engine(
      {.api_key = vexo::Value("bench-key"), .base_url = w.prosa.base_url() + "/v2/speech/stt"});
  for (auto _ : state) {
    auto segments = vexo::testing::run(engine.convert(vexo::Value(w.wav30)));
    if (segments.empty()) state.SkipWithError("unexpected result");
  }
}

// The floors: the same HTTP exchanges by curl (the Google recognize POST
// and one operation poll; the Prosa submit and one poll).
void BM_curl_google_recognize_30s(benchmark::State& state) {
  World& w = world();
  {
    // One untimed conversion first, so the fake has recorded a recognize body and an Authorization
    // header for curl to replay.
    auto engine = w.google();
    vexo::testing::run(engine.convert(vexo::Value(w.wav30)));
    World::write(w.recognize_body_path, w.cloud.recognize_bodies().back());
  }
  // The header value the engine last sent, resent as-is.
  const std::string token = "Authorization: " + w.cloud.authorizations().back();
  for (auto _ : state) {
    vexo_bench::run_tool({"curl", "-s", "-o", "/dev/null", "-H", token, "-H", "Content-Type: application/json",
                          "--data-binary", "@" + w.recognize_body_path,
                          w.cloud.base_url() + "/v1/speech:longrunningrecognize"});
  }
}

void BM_curl_prosa_submit_and_poll_30s(benchmark::State& state) {
  World& w = world();
  std::string body = R"({"config":{"model":"stt-general","wait":false},"request":{"data":")" +
                     std::string(w.wav30.size() * 4 / 3, 'A') + R"("}})";
  World::write(w.prosa_body_path, body);
  const std::string base = w.prosa.base_url() + "/v2/speech/stt";
  for (auto _ : state) {
    vexo_bench::run_tool({"curl", "-s", "-o", "/dev/null", "-H", "x-api-key: bench-key", "-H",
                          "Content-Type: application/json", "--data-binary", "@" + w.prosa_body_path, base});
    // The poll uses the fixed job id that the fake's submit returns.
    vexo_bench::run_tool({"curl", "-s", "-o", "/dev/null", "-H", "x-api-key: bench-key", base + "/job-1"});
  }
}

// Every iteration overwrites the same output file (-y), encoding mono 16-bit FLAC.
void ffmpeg_flac(benchmark::State& state, const std::string& path) {
  const std::string out = world().dir.path() + "/out.flac";
  for (auto _ : state) {
    vexo_bench::run_tool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", path, "-ac", "1", "-c:a", "flac",
                          "-sample_fmt", "s16", out});
  }
}
void BM_ffmpeg_flac_30s(benchmark::State& state) { ffmpeg_flac(state, world().wav30_path); }
void BM_ffmpeg_flac_120s(benchmark::State& state) { ffmpeg_flac(state, world().wav120_path); }

}  // namespace

// Real time, because the work happens in the fake servers' threads and in child processes, which
// the benchmark thread's CPU time would miss.
BENCHMARK(BM_google_inline_30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_google_staged_120s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_prosa_first_poll_30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_google_recognize_30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curl_prosa_submit_and_poll_30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ffmpeg_flac_30s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ffmpeg_flac_120s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
