// Snowflake stage uploads and per-conversion overhead:
// - PUT of a 100 MiB file to the loopback S3 stage fake by the REST session,
//   plain and with client-side AES, next to `curl -T` of the same file to the
//   same fake and `openssl enc -aes-128-cbc` of the same file;
// - one conversion of the engine over the in-process FakeSession (a stage
//   path, and 0.1 s of WAV bytes uploaded, transcribed and removed), which is
//   the engine's own cost without any network.
// bench/run_snowflake.sh builds (with the test helpers) and runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/tool_compare.h"
#include "platform/vexo_core/concurrency.h"
#include "support/snowflake/rest_session.h"
#include "testing/audio_fixtures.h"
#include "testing/cloud_fakes.h"
#include "testing/fake_snowflake_session.h"
#include "testing/snowflake_fakes.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

namespace {

namespace sf = vexo::snowflake;
using vexo::testing::FakeSnowflake;
// 100 << 20 is 104,857,600 bytes, written by World as 100 blocks of 1 MiB; every upload and tool
// benchmark reports this many bytes per iteration.
constexpr std::size_t kFileSize = 100u << 20;

// Shared state for the upload and tool benchmarks: one temp file, one loopback fake and one REST
// session logged into it.
struct World {
  vexo::testing::TempDir dir;
  std::string file = dir.path() + "/audio_100mib.wav";
  FakeSnowflake fake;
  std::unique_ptr<sf::RestSession> session;

  World() {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < kFileSize / block.size(); ++i) {
      // Only the first byte of each 4096-byte slot is set, from the block index and offset, so
      // blocks differ from one another while the rest stays zero.
      for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fake.keep_bytes = false;
    session = std::make_unique<sf::RestSession>(
        vexo::Map{{"account", "acme"}, {"user", "ann"}, {"password", FakeSnowflake::kPassword},
                  {"host", "127.0.0.1"}, {"port", fake.port()}, {"protocol", "http"},
                  {"stage_endpoint", fake.s3_endpoint()}});
    // Every put() iteration targets this stage as "@st".
    session->sql("CREATE OR REPLACE TEMP STAGE st ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')");
  }
};

// The function-local static builds World on first use, before any timing loop starts, and shares
// it afterwards. Flags changed on w.fake therefore carry into later benchmarks, which is why each
// benchmark sets the flags it depends on.
World& world() {
  static World w;
  return w;
}

void put(benchmark::State& state, bool encrypted) {
  World& w = world();
  // This must be set per call because World is shared; BM_curl_T leaves it false.
  w.fake.client_side_encryption = encrypted;
  for (auto _ : state) {
    // Each iteration sends the same file to the same stage, so overwrite is set; auto_compress is
    // off, so the upload is the file as it is.
    auto result = w.session->put(w.file, "@st", {.auto_compress = false, .overwrite = true});
    // An empty result, or a first row whose status is not "UPLOADED", marks the run as failed.
    if (result.empty() || result[0].status != "UPLOADED") state.SkipWithError("upload failed");
  }
  // For example, 20 iterations give 20 × 104,857,600 = 2,097,152,000 bytes, from which the
  // throughput is derived.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
void BM_put_plain(benchmark::State& state) { put(state, false); }
void BM_put_encrypted(benchmark::State& state) { put(state, true); }

void BM_curl_T(benchmark::State& state) {
  World& w = world();
  w.fake.client_side_encryption = false;
  // curl sends no signature, so the check is off for this loop and turned back on after it for the
  // benchmarks that follow.
  w.fake.require_signature = false;
  // The path puts the upload under account "acme" and stage "st", the same ones World uses.
  const std::string url = w.fake.s3_endpoint() + "/sfc-stage-bucket/acme/st/curl.wav";
  for (auto _ : state) {
    if (vexo_bench::run_tool({"curl", "-sf", "-T", w.file, url}) != 0) state.SkipWithError("curl failed");
  }
  w.fake.require_signature = true;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_openssl_enc_aes128cbc(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    // The key and IV are fixed hex strings, and the ciphertext goes to /dev/null.
    if (vexo_bench::run_tool({"openssl", "enc", "-aes-128-cbc", "-K", "000102030405060708090a0b0c0d0e0f", "-iv",
                              "0f0e0d0c0b0a09080706050403020100", "-in", w.file, "-out", "/dev/null"}) != 0) {
      state.SkipWithError("openssl failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void conversion(benchmark::State& state, vexo::Value source) {
  using vexo_multimodal::modality_converter::ASRBasedSnowflakeAudioToText;
  // The session is scripted, so no network is used.
  auto session = std::make_shared<vexo::testing::FakeSession>();
  // Any SQL matching this prefix gets one row with one JSON column: 0.1 s of audio and a single
  // segment "hi".
  session->script("SELECT AI_TRANSCRIBE", [](const auto&) {
    return sf::Rows{{vexo::Value(R"({"audio_duration": 0.1, "segments": [{"start": 0, "end": 0.1, "text": "hi"}]})")}};
  });
  // The engine is built once, outside the timed loop, and is handed the fake through "connection".
  ASRBasedSnowflakeAudioToText engine({.session_config = vexo::Map{{"connection", sf::session_value(session)}}});
  for (auto _ : state) {
    auto segments = vexo_core::run_blocking(engine.convert(source));
    benchmark::DoNotOptimize(segments);
  }
}
void BM_conversion_stage_path(benchmark::State& state) { conversion(state, vexo::Value("@my_stage/a.wav")); }
void BM_conversion_wav_bytes(benchmark::State& state) {
  conversion(state, vexo::Value(vexo_testing::make_audio({.frames = 1600})));
}

// This is the process-start floor; RatioReporter prints it under the table.
void BM_spawn_true(benchmark::State& state) {
  for (auto _ : state) vexo_bench::run_tool({"true"});
}

}  // namespace

// Each upload and tool benchmark runs for at least 2 s. Real time is measured because the work
// happens in other processes and sockets.
BENCHMARK(BM_put_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_put_encrypted)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_curl_T)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_openssl_enc_aes128cbc)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_conversion_stage_path)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_conversion_wav_bytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_spawn_true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Names are matched by prefix; an empty tool prints the library time alone. For example, 300 ms
  // against 200 ms prints 1.50x.
  vexo_bench::RatioReporter reporter({{"BM_put_plain", "BM_curl_T"},
                                      {"BM_put_encrypted", "BM_curl_T"},
                                      {"BM_put_encrypted", "BM_openssl_enc_aes128cbc"},
                                      {"BM_conversion_stage_path", ""},
                                      {"BM_conversion_wav_bytes", ""}},
                                     "ms");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
