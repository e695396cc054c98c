// A speech engine built on the framework, resolving every kind of source
// through the audio helpers, reached through each entry of the converter.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/jwt/jwt.h"
#include "support/records/records.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/audio_fixtures.h"
#include "testing/cancel_on_file.h"
#include "testing/http_server.h"
#include "testing/scratch_area.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/modality_converter/audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/modality_converter/audio_to_text/result_utils.h"
#include "vexo_multimodal/schema/audio_transcript_result.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_test_fixtures.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace fs = std::filesystem;
using utils::testing::run;
using utils::testing::thrown;

// Transcribes any source into one segment naming the audio's format.
class ResolvingEngine : public ASRBasedAudioToTranscript {
 public:
  ResolvingEngine() : ASRBasedAudioToTranscript("ResolvingEngine") {}
  std::optional<std::string> proxy;

 protected:
  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs) override {
    std::exception_ptr unresolved;
    vexo::Bytes audio;
    try {
      auto resolving = utils::resolve_audio_source_async(audio_source, proxy);
      audio = co_await std::move(resolving);
    } catch (const vexo_core::ValueError&) {
      unresolved = std::current_exception();
    }
    if (unresolved)
      asr_errors::raise_unresolved_source(audio_source.as_string(),
                                          asr_errors::VALID_SOURCE_WITH_URLS);
    co_return Segments{{.text = utils::detect_audio_format(audio).value_or("?"),
                        .start_time = 0,
                        .end_time = utils::get_audio_duration(audio)}};
  }
};


class AudioEngineEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_.emplace("audio-e2e");
    scratch_ = area_->path();
  }
  void TearDown() override { area_.reset(); }
  bool temp_area_empty() const { return area_->temp_area_empty(); }

  fs::path scratch_;
  std::optional<vexo::testing::ScratchArea> area_;
};

TEST_F(AudioEngineEndToEndTest, EverySourceThroughEveryEntry) {
  using vexo_testing::AudioContainer;
  const vexo::Bytes wav = vexo_testing::make_audio({.sample_rate = 16000, .frames = 24000});
  const vexo::Bytes flac = vexo_testing::make_audio(
      {.container = AudioContainer::Flac, .sample_rate = 8000, .frames = 8000});
  const fs::path file = scratch_ / "talk.wav";
  std::ofstream(file, std::ios::binary) << wav.data;
  vexo::testing::HttpServer server([&](httplib::Server& s) {
    s.Get("/talk.flac", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(flac.data, "audio/flac");
    });
    s.Get("/gone.wav", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/watch", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>a video page</html>", "text/html");
    });
  });
  vexo_testing::FakeDownloader downloader(scratch_.string(), wav);
  ResolvingEngine engine;
  engine.proxy = "http://proxy.test:3128";
  const std::string video_url = server.base_url() + "/watch?v=vid123";

  struct Source {
    vexo::Value value;
    const char* format;  // nullptr: refused
    double seconds;
  };
  const Source sources[] = {
      {wav, "wav", 1.5},
      {file.string(), "wav", 1.5},
      {vexo::jwt::base64(wav.data), "wav", 1.5},
      {server.base_url() + "/talk.flac", "flac", 1.0},
      {video_url, "wav", 1.5},
      {server.base_url() + "/gone.wav", nullptr, 0},
      {server.base_url() + "/watch", nullptr, 0},
  };
  enum Entry { Convert, TextResult, RootConvert, ComponentRun };
  for (const Source& src : sources) {
    for (Entry entry : {Convert, TextResult, RootConvert, ComponentRun}) {
      SCOPED_TRACE(std::string(src.format ? src.format : "refused") + " entry " + std::to_string(entry));
      downloader.mode(src.value == vexo::Value(video_url) ? "ok" : "noid");
      std::vector<vexo_core::AudioTranscript> segments;
      auto failure = thrown([&] {
        switch (entry) {
          case Convert:
            segments = run(engine.convert(src.value));
            break;
          case TextResult: {
            auto r = run(engine.convert_to_text_result(src.value));
            EXPECT_EQ(r.tag, "transcript");
            EXPECT_EQ(r.result, src.format);
            segments = r.metadata_as<schema::AudioTranscriptMetadata>()->segments;
            break;
          }
          case RootConvert: {
            BaseModalityConverter& root = engine;
            auto r = run(root.convert(src.value));
            segments = resolve_audio_transcripts(r);
            break;
          }
          case ComponentRun: {
            vexo_core::Component& component = engine;
            vexo::Value out = run(component.run({{"audio_source", src.value}}));
            for (const auto& item : out.as_list())
              segments.push_back(*vexo::records::record_cast<vexo_core::AudioTranscript>(item));
            break;
          }
        }
      });
      if (src.format) {
        ASSERT_EQ(failure, nullptr);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].text, src.format);
        EXPECT_DOUBLE_EQ(segments[0].end_time, src.seconds);
      } else {
        const auto* e = dynamic_cast<const exceptions::MediaInputInvalidError*>(
            vexo_core::std_exception(failure));
        ASSERT_TRUE(e);
        EXPECT_EQ(std::string(e->what()).find("127.0.0.1"), std::string::npos);
      }
      EXPECT_TRUE(temp_area_empty());
    }
  }

  // The downloader ran with the safe argument list and the proxy in its environment only.
  downloader.mode("ok");
  run(engine.convert(vexo::Value(video_url)));
  const auto log = downloader.log();
  const auto dashes = std::find(log.begin(), log.end(), "--");
  ASSERT_NE(dashes, log.end());
  EXPECT_EQ(*(dashes + 1), video_url);
  EXPECT_NE(std::find(log.begin(), log.end(), "--ignore-config"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "PROXY=http://proxy.test:3128"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "http://proxy.test:3128"), log.end());
  EXPECT_TRUE(temp_area_empty());
}

TEST_F(AudioEngineEndToEndTest, CancellingMidDownloadLeavesNothingBehind) {
  vexo::testing::HttpServer server([](httplib::Server& s) {
    s.Get("/watch", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>a video page</html>", "text/html");
    });
  });
  vexo_testing::FakeDownloader downloader(scratch_.string(), vexo_testing::make_audio({}));
  downloader.mode("hang");
  ResolvingEngine engine;

  const fs::path started = downloader.started_file();
  const std::exception_ptr outcome = vexo::testing::run_and_cancel_on_file(
      engine.convert(vexo::Value(server.base_url() + "/watch?v=1")), started);
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  pid_t pid = 0;
  std::ifstream(started) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // reaped: no zombie left
  EXPECT_TRUE(temp_area_empty());
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
