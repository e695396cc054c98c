// Cost of fetching a published transcript against a loopback fake of the
// platform: one whole conversation (consent wall, a 1 MB watch page, the
// player call and 5,000 snippets of timed text: four requests), and the
// XML-and-unescape throughput on a 5 MB timed-text body.
//
//   vexo_bench_youtube_transcript                 # Google Benchmark
//   vexo_bench_youtube_transcript --serve         # prints the fake's base URL,
//                                                 # serves until stdin closes
// bench/run_youtube_transcripts.sh runs both and the same work in Python.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "support/youtube/youtube.h"
#include "testing/youtube_fake.h"
#ifdef VEXO_BENCH_TRANSCRIPT_FETCH
#include "platform/vexo_core/concurrency.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"
#endif

namespace {

using vexo::testing::FakeYouTube;

constexpr const char* kConversationVideo = "benchvideo1";
constexpr const char* kBigTextVideo = "benchvideo5";

// Timed text of `count` snippets, double-escaped as the platform sends some.
std::string timed_text(std::size_t count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript>";
  for (std::size_t i = 0; i < count; ++i) {
    xml += "<text start=\"" + std::to_string(i * 3 / 2) + ".5\" dur=\"2.25\">line " +
           std::to_string(i) +
           " it&amp;#39;s &lt;i&gt;really&lt;/i&gt; caf&amp;eacute; &amp;amp; more words here</text>";
  }
  return xml + "</transcript>";
}

std::string five_megabytes() {
  std::string one = timed_text(1);
  return timed_text((5u << 20) / (one.size() - 60));
}

void add_videos(FakeYouTube& yt) {
  FakeYouTube::Video talk{.tracks = {{.code = "en", .name = "English", .xml = timed_text(5000)}},
                          .page = FakeYouTube::Page::kConsent,
                          .page_padding = 1u << 20};
  yt.add_video(kConversationVideo, talk);
  FakeYouTube::Video big{.tracks = {{.code = "en", .name = "English", .xml = five_megabytes()}}};
  yt.add_video(kBigTextVideo, big);
}

FakeYouTube& fake() {
  static FakeYouTube* yt = [] {
    auto* f = new FakeYouTube();
    add_videos(*f);
    return f;
  }();
  return *yt;
}

void BM_ConversationAgainstFake(benchmark::State& state) {
  const std::string base = fake().base_url();
  for (auto _ : state) {
    // A fresh client each time: no cookie yet, so the consent wall is met.
    vexo::youtube::TranscriptClient client({.web_base_url = base});
    auto t = client.fetch(kConversationVideo, {"en"});
    if (t.snippets.size() != 5000) state.SkipWithError("wrong snippet count");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ConversationAgainstFake)->Unit(benchmark::kMillisecond);

#ifdef VEXO_BENCH_TRANSCRIPT_FETCH
// The same conversation through the converter: URL recognition, language
// choice, segments, the worker pool hop.
void BM_ConversionThroughConverter(benchmark::State& state) {
  using vexo_multimodal::modality_converter::FetchBasedYouTubeAudioToText;
  const std::string base = fake().base_url();
  for (auto _ : state) {
    FetchBasedYouTubeAudioToText::Options options{.preferred_lang_ids = {{"en"}}};
    options.platform.web_base_url = base;
    FetchBasedYouTubeAudioToText fetcher(options);
    auto segments = vexo_core::run_blocking(
        fetcher.convert(vexo::Value(std::string("https://youtu.be/") + kConversationVideo)));
    if (segments.size() != 5000) state.SkipWithError("wrong segment count");
    benchmark::DoNotOptimize(segments);
  }
}
BENCHMARK(BM_ConversionThroughConverter)->Unit(benchmark::kMillisecond);
#endif

void BM_TimedTextParse5MB(benchmark::State& state) {
  const std::string xml = five_megabytes();
  std::size_t snippets = 0;
  for (auto _ : state) {
    auto parsed = vexo::youtube::parse_timed_text(xml, "v", "w");
    snippets = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  state.counters["snippets"] = static_cast<double>(snippets);
}
BENCHMARK(BM_TimedTextParse5MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") {
    std::cout << fake().base_url() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
