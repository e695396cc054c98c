// The Whisper engine against a loopback audio-transcriptions fake: the
// multipart upload, sources, conversion and size limits, prompts, the
// custom-endpoint error field and the failure table.
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/vexo_core/utils/imports.h"
#include "support/jwt/jwt.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"

#if VEXO_TEST_MEDIA_FIXTURES
#include "testing/media_fixtures.h"
#endif

namespace vexo_multimodal::modality_converter {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using vexo_core::AudioTranscript;

// The key each test engine gets; the first test checks it comes back as "Bearer " plus this value
// in the Authorization header.
constexpr const char* kKey = "sk-whisper-SECRET";
// Default reply body with one segment; the first test expects its language "english" to come out
// as lang_id "en".
constexpr const char* kVerbose =
    R"({"language":"english","text":"Hello world.","segments":[{"text":"Hello world.","start":0.0,"end":1.5}]})";

// The fake's next reply. With stall set, the handler holds the response for 5 s, which outlasts
// the 200 ms client timeout the failure table sets.
struct Answer {
  int status = 200;
  std::string body = kVerbose;
  bool stall = false;
};

// One request as the fake parsed it. Granularities are a list because that multipart field is
// repeated under the "[]" name.
struct Upload {
  std::string authorization;
  std::map<std::string, std::string> fields;
  std::vector<std::string> granularities;
  std::string file_name, file_mime, file_bytes;
};

class FakeWhisper {
 public:
  FakeWhisper()
      : server_([this](httplib::Server& s) {
          // Multipart parts are sorted three ways: the "file" part gives name, type and bytes;
          // each "timestamp_granularities[]" part is appended in order; any other part is stored
          // by name, with a later repeat overwriting an earlier one.
          s.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            Upload u;
            u.authorization = req.get_header_value("Authorization");
            for (const auto& [name, file] : req.files) {
              if (name == "file") {
                u.file_name = file.filename;
                u.file_mime = file.content_type;
                u.file_bytes = file.content;
              } else if (name == "timestamp_granularities[]") {
                u.granularities.push_back(file.content);
              } else {
                u.fields[name] = file.content;
              }
            }
            // The answer is copied under the lock, so a later answer() call cannot change a reply
            // already in progress.
            Answer a;
            {
              std::lock_guard lock(mutex_);
              // The request is recorded before any stall, so count() and last() see it even when
              // the client has already timed out.
              uploads_.push_back(std::move(u));
              a = answer_;
            }
            // The stall runs outside the lock, so the test thread can still call count() or last()
            // meanwhile.
            if (a.stall) server_.stall(5s);
            res.status = a.status;
            res.set_content(a.body, "application/json");
          });
        }) {}
  // The fake serves only "/v1/audio/transcriptions", so the engine must append
  // "/audio/transcriptions" to this base for any test to get a reply.
  std::string url() const { return server_.base_url() + "/v1"; }
  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  // Call only after at least one request has reached the fake.
  Upload last() {
    std::lock_guard lock(mutex_);
    return uploads_.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }

 private:
  std::mutex mutex_;
  Answer answer_;
  std::vector<Upload> uploads_;
  // Declared last, so it is constructed after and destroyed before the mutex and records its
  // handler uses.
  vexo::testing::HttpServer server_;
};

// Builds an engine aimed at the fake with retries off, so each conversion makes exactly one
// request and the count checks stay exact.
std::shared_ptr<ASRBasedOpenAIAudioToText> engine(const FakeWhisper& fake,
                                                  OpenAIWhisperOptions o = {.api_key = kKey}) {
  o.base_url = fake.url();
  auto e = std::make_shared<ASRBasedOpenAIAudioToText>(std::move(o));
  e->client().set_max_retries(0);
  return e;
}

// Runs the engine's awaitable conversion to completion through the testing helper; errors from the
// conversion propagate to the test.
std::vector<AudioTranscript> convert(ASRBasedOpenAIAudioToText& e, vexo::Value source) {
  return vexo::testing::run(e.convert(std::move(source)));
}

// 1600 frames at 16 kHz is 0.1 s. Stereo is the default so the upload test can see the downmix to
// one channel.
vexo::Bytes wav(int channels = 2) {
  return vexo_testing::make_audio({.sample_rate = 16000, .channels = channels, .frames = 1600});
}

TEST(WhisperEngine, UploadsMonoFlacWithTheDocumentedFields) {
  FakeWhisper fake;
  auto e = engine(fake);
  const auto segments = convert(*e, vexo::Value(wav()));
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "Hello world.");
  EXPECT_EQ(segments[0].lang_id, "en");
  const Upload u = fake.last();
  EXPECT_EQ(u.authorization, std::string("Bearer ") + kKey);
  EXPECT_EQ(u.file_name, "audio.flac");
  EXPECT_EQ(u.file_mime, "audio/flac");
  const auto decoded = vexo_testing::decode_audio(vexo::Bytes(u.file_bytes));
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_EQ(decoded.sample_rate, 16000);
  EXPECT_EQ(u.fields.at("model"), "whisper-1");
  EXPECT_EQ(u.fields.at("response_format"), "verbose_json");
  EXPECT_EQ(u.fields.at("temperature"), "0.0");
  EXPECT_EQ(u.granularities, (std::vector<std::string>{"segment"}));
  EXPECT_FALSE(u.fields.count("language"));
  EXPECT_FALSE(u.fields.count("prompt"));
}

// Bytes, a file path, base64 text and an HTTP URL each lead to one request, four in all. A path
// that does not exist and plain text are refused by kind.
TEST(WhisperEngine, SourcesAsBytesPathBase64AndUrl) {
  FakeWhisper fake;
  auto e = engine(fake);
  const vexo::Bytes flac = vexo_testing::make_audio({.container = vexo_testing::AudioContainer::Flac});
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "whisper-engine-test";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "talk.flac").string();
  std::ofstream(path, std::ios::binary) << flac.data;
  vexo::testing::HttpServer media([&](httplib::Server& s) {
    s.Get("/talk.flac", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(flac.data, "audio/flac");
    });
  });
  const vexo::Value sources[] = {vexo::Value(flac), vexo::Value(path),
                                 vexo::Value(vexo::jwt::base64(flac.data)),
                                 vexo::Value(media.base_url() + "/talk.flac")};
  for (const vexo::Value& source : sources) EXPECT_EQ(convert(*e, source).size(), 1u);
  EXPECT_EQ(fake.count(), 4u);
  EXPECT_THROW(convert(*e, vexo::Value((dir / "nope.wav").string())),
               exceptions::MediaSourceNotFoundError);
  EXPECT_THROW(convert(*e, vexo::Value("not a source")), exceptions::MediaInputInvalidError);
  std::filesystem::remove_all(dir);
}

// The prompt table shows system and user texts joined by a blank line, and an empty render sends
// no prompt field. One fake serves every case, and last() reads the newest request.
TEST(WhisperEngine, PromptsLanguageAndExemptFormats) {
  FakeWhisper fake;
  struct Case {
    std::string system, user;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{"", "", std::nullopt},
                        {"Sys {topic}", "", "Sys cars"},
                        {"", "User {topic}", "User cars"},
                        {"Sys {topic}", "User {topic}", "Sys cars\n\nUser cars"}};
  for (const Case& c : cases) {
    OpenAIWhisperOptions o{.api_key = kKey, .language = "id", .temperature = 0.2,
                           .timestamp_granularity = "word"};
    o.prompt = std::make_shared<const vexo_inference::PromptBuilder>(
        vexo_inference::PromptBuilderOptions{.system_template = c.system, .user_template = c.user});
    auto e = engine(fake, o);
    e->set_prompt_context(vexo::Map{{"topic", "cars"}});
    convert(*e, vexo::Value(wav()));
    const Upload u = fake.last();
    EXPECT_EQ(u.fields.count("prompt") ? std::optional(u.fields.at("prompt")) : std::nullopt,
              c.expected);
    EXPECT_EQ(u.fields.at("language"), "id");
    EXPECT_EQ(u.fields.at("temperature"), "0.2");
    EXPECT_EQ(u.granularities, (std::vector<std::string>{"word"}));
  }
  // An exempt format goes unconverted, under its own name and type.
  auto e = engine(fake, {.api_key = kKey, .skip_conversion_for_formats = std::vector<std::string>{".WAV."}});
  // The exempt list is normalized: ".WAV." becomes "wav", lower case with the dots trimmed.
  EXPECT_EQ(e->skip_conversion_for_formats(), (std::vector<std::string>{"wav"}));
  const vexo::Bytes audio = wav();
  convert(*e, vexo::Value(audio));
  EXPECT_EQ(fake.last().file_name, "audio.wav");
  EXPECT_EQ(fake.last().file_mime, "audio/wav");
  // The exempt WAV goes out byte for byte as given.
  EXPECT_EQ(fake.last().file_bytes, audio.data);
}

// The audio of a source as the tests build it, or why it cannot be made here.
struct Fixture {
  // Set when the fixture could be built; left empty when `missing` explains why it could not.
  vexo::Value source{};
  vexo::Bytes bytes{};
  std::string missing{};
};

// Returns a reason instead of a fixture when the build lacks media fixtures or a needed element is
// absent.
Fixture m4a_file() {
#if VEXO_TEST_MEDIA_FIXTURES
  const vexo_testing::MediaSpec spec =
      vexo_testing::audio_only(vexo_testing::AudioCodec::kAAC, vexo_testing::Container::kMP4, 1.0);
  if (const auto missing = vexo_testing::missing_elements(spec); !missing.empty())
    return {.missing = "GStreamer element " + missing.front() + " is missing"};
  const std::string path = vexo_testing::media_fixture(spec).string();
  return {.source = vexo::Value(path), .bytes = vexo::Bytes(vexo_testing::read_file(path))};
#else
  return {.missing = "built without GStreamer, which makes the M4A fixture"};
#endif
}

TEST(WhisperEngine, FormatsAreUploadedWholeOrRefusedBeforeAnyRequest) {
  // Its header claims about a fifth of its 5 s.
  const vexo::Bytes vbr = vexo_testing::vbr_mp3_without_header(5.0);
  // A 24-bit, 3-channel, 96 kHz extensible WAV that is uploaded unchanged once "wav" is exempt.
  const vexo::Bytes wavex = vexo_testing::make_audio(
      {.container = vexo_testing::AudioContainer::WavEx, .sample_rate = 96000, .channels = 3,
       .frames = 9600, .pcm_24 = true});
  const Fixture m4a = m4a_file();
  struct Case {
    const char* name;
    Fixture audio;
    std::vector<std::string> skip;
    // What is uploaded; empty: refused with `refusal` in its text.
    std::string file_name, mime;
    std::string refusal;
  } cases[] = {
      {"VBR MP3 without Xing/Info", {vexo::Value(vbr), vbr, ""}, {}, "audio.flac", "audio/flac", ""},
      {"extensible WAV listed as wav", {vexo::Value(wavex), wavex, ""}, {"wav"}, "audio.wav", "audio/wav", ""},
      {"M4A path listed as m4a", m4a, {"m4a"}, "audio.m4a", "audio/mp4", ""},
      {"M4A bytes not listed", {vexo::Value(m4a.bytes), m4a.bytes, m4a.missing}, {"wav"}, "", "",
       "the audio is M4A (AAC in an MP4 container), which cannot be decoded here. List \"m4a\" in "
       "skip_conversion_for_formats"},
      {"WAV without samples", {vexo::Value(vexo_testing::make_audio({.frames = 0})), {}, ""}, {}, "", "",
       "The audio holds no samples."},
  };
  // One fake serves every case, so each check compares counts against `before` rather than zero.
  FakeWhisper fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases whose fixture could not be made are skipped here, and the skip is reported once at the
    // end.
    if (!c.audio.missing.empty()) continue;  // skipped below, with the reason
    auto e = engine(fake, {.api_key = kKey, .skip_conversion_for_formats = c.skip});
    const std::size_t before = fake.count();
    // A refused case must throw a MultimodalError whose text holds the expected phrase, and no
    // request may reach the fake.
    if (!c.refusal.empty()) {
      try {
        convert(*e, c.audio.source);
        ADD_FAILURE() << "uploaded";
      } catch (const exceptions::MultimodalError& err) {
        EXPECT_NE(std::string(err.what()).find(c.refusal), std::string::npos) << err.what();
      }
      EXPECT_EQ(fake.count(), before);
      continue;
    }
    convert(*e, c.audio.source);
    ASSERT_EQ(fake.count(), before + 1);
    const Upload u = fake.last();
    EXPECT_EQ(u.file_name, c.file_name);
    EXPECT_EQ(u.file_mime, c.mime);
    // Exempt formats must arrive byte for byte; only converted FLAC is decoded.
    if (c.file_name != "audio.flac") {
      EXPECT_EQ(u.file_bytes, c.audio.bytes.data);
      continue;
    }
    const auto flac = vexo_testing::decode_audio(vexo::Bytes(u.file_bytes));
    // Decoded length within 0.06 s of 5 s shows the conversion used the real duration, not the
    // header's shorter claim.
    EXPECT_NEAR(static_cast<double>(flac.frames) / flac.sample_rate, 5.0, 0.06);
  }
  if (!m4a.missing.empty()) GTEST_SKIP() << "the M4A cases did not run: " << m4a.missing;
}

TEST(WhisperEngine, OversizeUploads) {
  FakeWhisper fake;
  // An exempt WAV one byte over the cap is refused, not reduced.
  const long frames = (26214400 - 44) / 2 + 1;  // 16-bit mono PCM after a 44-byte header
  const vexo::Bytes big = vexo_testing::make_audio({.sample_rate = 8000, .frames = frames,
                                                    .sample = [](long, int) { return 0.0; }});
  ASSERT_GT(big.data.size(), 26214400u);
  auto exempt = engine(fake, {.api_key = kKey, .skip_conversion_for_formats = std::vector<std::string>{"wav"}});
  try {
    convert(*exempt, vexo::Value(big));
    ADD_FAILURE();
  } catch (const exceptions::MediaOperationFailedError& err) {
    EXPECT_NE(std::string(err.what()).find("the audio is 25.1 MB, over the 25 MB upload limit"),
              std::string::npos)
        << err.what();
  }
  // The oversize exempt file is refused before any request is made.
  EXPECT_EQ(fake.count(), 0u);

  // About 210 s of 44.1 kHz stereo noise: over the cap once converted, fits at 16 kHz.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> noise(-0.9, 0.9);
  // Random noise barely compresses, so size follows the sample count: about 74 MB of float stereo
  // at 44.1 kHz, with far fewer samples once resampled to 16 kHz mono.
  const vexo::Bytes loud = vexo_testing::make_audio(
      {.sample_rate = 44100, .channels = 2, .frames = 44100L * 210,
       .sample = [&](long, int) { return noise(rng); }, .float_samples = true});
  auto e = engine(fake);
  convert(*e, vexo::Value(loud));
  const Upload u = fake.last();
  EXPECT_EQ(u.file_name, "audio.flac");
  EXPECT_LE(u.file_bytes.size(), 26214400u);
  const auto decoded = vexo_testing::decode_audio(vexo::Bytes(u.file_bytes));
  EXPECT_EQ(decoded.sample_rate, 16000);
  EXPECT_EQ(decoded.channels, 1);
  // Resampling keeps the duration exact: 210 s at 16 kHz is 3360000 frames.
  EXPECT_EQ(decoded.frames, 16000L * 210);
}

// A 10-byte cap cannot be met by any reduction, so the call throws and debug_info carries the
// actual size.
TEST(WhisperEngine, ReductionErrorsThroughTheCapOverload) {
  FakeWhisper fake;
  auto e = engine(fake);
  try {
    e->_reduce_file_size(wav(), 10);
    ADD_FAILURE();
  } catch (const exceptions::MediaOperationFailedError& err) {
    EXPECT_NE(std::string(err.what()).find("after reducing its quality, over the 25 MB upload limit"),
              std::string::npos);
    EXPECT_GT(err.debug_info.at("size_bytes").as_int(), 10);
  }
  // Audio without samples is the same bad input here as in the conversion.
  EXPECT_THROW(e->_reduce_file_size(vexo_testing::make_audio({.frames = 0}), 10),
               exceptions::MediaInputInvalidError);
  // Marks the "soxr" package unavailable until the end of the scope, so reduction reports an
  // unavailable backend.
  vexo_core::ScopedUnavailablePackagesForTesting off({"soxr"});
  EXPECT_THROW(e->_reduce_file_size(wav(), 10), exceptions::MediaBackendUnavailableError);
}

// Each row sets the fake's reply and converts once; check returns the thrown exception or null,
// and what() rethrows it to read its text.
TEST(WhisperEngine, FailureTable) {
  FakeWhisper fake;
  auto e = engine(fake);
  auto check = [&](const Answer& a, const vexo::Value& source) -> std::exception_ptr {
    fake.answer(a);
    try {
      convert(*e, source);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };
  auto what = [](const std::exception_ptr& p) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& x) {
      return std::string(x.what());
    }
  };
  // HTTP 401 becomes the api_key configuration message.
  std::exception_ptr p = check({.status = 401}, vexo::Value(wav()));
  EXPECT_EQ(what(p), "ASRBasedOpenAIAudioToText needs a valid api_key. Check the API key for the "
                     "transcription endpoint and try again.");
  p = check({.status = 500}, vexo::Value(wav()));
  EXPECT_NE(what(p).find("returned an internal error"), std::string::npos);
  // The timeout is lowered below the 5 s stall to force a timeout, then raised back so later
  // replies are not cut off.
  e->client().set_timeout(200ms);
  p = check({.stall = true}, vexo::Value(wav()));
  EXPECT_NE(what(p).find("did not respond in time"), std::string::npos);
  e->client().set_timeout(10s);
  // A custom base URL makes the engine read the "error" field: a non-empty one fails the call even
  // though text is present, while the next row shows an empty one is ignored.
  p = check({.body = R"({"error":"model crashed","text":"x"})"}, vexo::Value(wav()));
  EXPECT_EQ(what(p),
            "The audio transcription operation failed: the transcription endpoint returned an "
            "error. Check the custom Whisper endpoint, then try again.");
  p = check({.body = R"({"error":"","text":"fine"})"}, vexo::Value(wav()));
  EXPECT_EQ(p, nullptr);
  // A reply with neither text nor segments and one whose segment start is not a number fail with
  // different next steps.
  p = check({.body = R"({"language":"english"})"}, vexo::Value(wav()));
  EXPECT_EQ(what(p),
            "The audio transcription result is missing or has an unexpected format. Try again, and "
            "contact the application owner if it persists.");
  p = check({.body = R"({"segments":[{"text":"a","start":"soon"}]})"}, vexo::Value(wav()));
  EXPECT_EQ(what(p),
            "The audio transcription result is missing or has an unexpected format. Check that the "
            "transcription endpoint returns Whisper verbose_json, then try again.");
  // 100 'x' bytes cannot be profiled, so the error is a MediaProfilingError reached through
  // std_exception.
  p = check({}, vexo::Value(vexo::Bytes(std::string(100, 'x'))));  // bytes that do not decode
  EXPECT_NE(dynamic_cast<const exceptions::MediaProfilingError*>(vexo_core::std_exception(p)), nullptr);
  // Without a base URL the error field is never read.
  EXPECT_FALSE(ASRBasedOpenAIAudioToText({.api_key = kKey}).custom_endpoint());
}

// Marks the "openai" package unavailable; the granularity check still fails first, before backend
// availability is checked.
TEST(WhisperEngine, ConfigurationChecks) {
  {
    vexo_core::ScopedUnavailablePackagesForTesting off({"openai"});
    try {
      ASRBasedOpenAIAudioToText e({.api_key = kKey, .timestamp_granularity = "sentence"});
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& err) {
      EXPECT_EQ(std::string(err.what()),
                "ASRBasedOpenAIAudioToText needs a valid timestamp_granularity. Use segment or word.");
    }
    EXPECT_THROW(ASRBasedOpenAIAudioToText e({.api_key = kKey}),
                 exceptions::MediaBackendUnavailableError);
  }
  // OPENAI_API_KEY is saved, unset for the missing-key case and restored only if it was set
  // before.
  const char* saved = std::getenv("OPENAI_API_KEY");
  const std::string saved_value = saved ? saved : "";
  ::unsetenv("OPENAI_API_KEY");
  try {
    // With no key passed and none in the environment, the configuration error has no cause
    // attached.
    ASRBasedOpenAIAudioToText e({.api_key = std::nullopt});
    ADD_FAILURE();
  } catch (const exceptions::ComponentConfigError& err) {
    EXPECT_EQ(std::string(err.what()),
              "ASRBasedOpenAIAudioToText needs a valid api_key. Pass api_key, or set the "
              "OPENAI_API_KEY environment variable.");
    EXPECT_EQ(err.cause(), nullptr);
  }
  if (saved) ::setenv("OPENAI_API_KEY", saved_value.c_str(), 1);

  // The keyword table's parameter names, in order.
  EXPECT_EQ(ASRBasedOpenAIAudioToText::init_spec().named_parameters(),
            (std::vector<std::string>{"api_key", "model", "language", "prompt", "temperature",
                                      "timestamp_granularity", "proxy",
                                      "skip_conversion_for_formats", "base_url",
                                      "merge_consecutive_duplicates"}));
  EXPECT_THROW(ASRBasedOpenAIAudioToText::from_kwargs({}), vexo_core::TypeError);  // api_key required
  // Passing base_url at all, even as "", marks a custom endpoint.
  auto built = ASRBasedOpenAIAudioToText::from_kwargs({{"api_key", kKey}, {"base_url", ""}});
  EXPECT_TRUE(built->custom_endpoint());
  static_assert(std::is_same_v<OpenAIWhisperAudioToText, ASRBasedOpenAIAudioToText>);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
