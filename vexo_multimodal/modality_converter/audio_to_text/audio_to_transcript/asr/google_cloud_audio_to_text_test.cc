#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>

#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/google/errors.h"
#include "support/google/speech.h"
#include "support/http/http.h"
#include "support/regex/regex.h"
#include "support/value/value_json.h"
#include "testing/audio_fixtures.h"
#include "testing/cloud_fakes.h"
#include "testing/google_cloud_fakes.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using vexo::testing::FakeGoogleAuth;
using vexo::testing::FakeGoogleCloud;
using vexo::testing::run;
using vexo::testing::TempDir;

// Exposes the protected steps.
class Probe : public ASRBasedGoogleCloudAudioToText {
 public:
  explicit Probe(Options o) : ASRBasedGoogleCloudAudioToText("Probe", std::move(o)) {}
  using ASRBasedGoogleCloudAudioToText::_convert_google_cloud_response_to_audio_transcripts;
  using ASRBasedGoogleCloudAudioToText::_translate_speech_error;
  using ASRBasedGoogleCloudAudioToText::_convert_language_code_to_iso_639;
};

vexo::Bytes wav(double seconds, int rate = 8000, int channels = 1) {
  return vexo_testing::make_audio(
      {.sample_rate = rate, .channels = channels, .frames = static_cast<long>(seconds * rate)});
}

std::string decode_base64(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    value = value << 6 | static_cast<unsigned>(kAlphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>(value >> bits & 0xff));
    }
  }
  return out;
}

class GoogleCloudEngineTest : public ::testing::Test {
 protected:
  GoogleCloudEngineTest() : key_path_(auth_.write_key_file(dir_)) {
    cloud_.add_bucket("audio");
    cloud_.results = R"([{"alternatives":[{"transcript":"halo semua"}],"resultEndTime":"4.700s","languageCode":"id-id"},
                         {"alternatives":[{"transcript":" hello"}],"resultEndTime":"9.200s","languageCode":"en-US"},
                         {"alternatives":[{"transcript":"x"}],"resultEndTime":"9.800s","languageCode":"not a tag"}])";
  }
  GoogleCloudAudioToTextOptions Options(std::string bucket = "audio") {
    return {.credentials_json = vexo::Value(key_path_),
            .bucket_name = std::move(bucket),
            .endpoints = {.speech = cloud_.base_url(),
                          .storage = cloud_.base_url(),
                          .clock = [this] { return now_; },
                          .sleep = [this](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
                            now_ += d;
                            co_return;
                          }}};
  }
  BaseAudioToText::Segments Convert(ASRBasedGoogleCloudAudioToText& engine, vexo::Value source) {
    return run(engine.convert(std::move(source)));
  }
  // The error the conversion raised.
  std::exception_ptr Failure(ASRBasedGoogleCloudAudioToText& engine, vexo::Value source) {
    try {
      Convert(engine, std::move(source));
    } catch (...) {
      return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
  }
  json Body(size_t i = 0) { return json::parse(cloud_.recognize_bodies().at(i)); }

  TempDir dir_;
  FakeGoogleAuth auth_;
  FakeGoogleCloud cloud_;
  std::string key_path_;
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(GoogleCloudEngineTest, SixtySecondsGoInlineAsMonoFlacAndResultsBecomeSegments) {
  ASRBasedGoogleCloudAudioToText engine(Options());
  auto segments = Convert(engine, vexo::Value(wav(60.0)));

  json body = Body();
  EXPECT_EQ(body["config"], json::parse(R"({"enableAutomaticPunctuation":true,"languageCode":"id-ID",
      "alternativeLanguageCodes":["id-ID","en-US","en-GB"],"model":"latest_long","audioChannelCount":1})"));
  ASSERT_EQ(body["audio"].size(), 1u);
  ASSERT_TRUE(body["audio"].contains("content"));
  EXPECT_TRUE(cloud_.uploaded_names().empty());

  using vexo_core::AudioTranscript;
  EXPECT_EQ(segments, (BaseAudioToText::Segments{
                          AudioTranscript{.text = "halo semua", .start_time = 0, .end_time = 4, .lang_id = "id"},
                          AudioTranscript{.text = " hello", .start_time = 4, .end_time = 9, .lang_id = "en"},
                          AudioTranscript{.text = "x", .start_time = 9, .end_time = 9, .lang_id = std::nullopt}}));

  // Stereo 48 kHz reaches the service as one channel of FLAC.
  Convert(engine, vexo::Value(wav(1.0, 48000, 2)));
  auto decoded = vexo_testing::decode_audio(vexo::Bytes(decode_base64(Body(1)["audio"]["content"])));
  EXPECT_EQ(decoded.channels, 1);
  EXPECT_EQ(decoded.sample_rate, 48000);
  EXPECT_EQ(decoded.format & 0xFFFF0000, 0x170000);  // SF_FORMAT_FLAC
}

TEST_F(GoogleCloudEngineTest, LongerAudioIsStagedAndDeletedOnEveryExit) {
  ASRBasedGoogleCloudAudioToText engine(Options());
  const vexo::Regex staged_uri("gs://audio/audio-files/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.flac");
  Convert(engine, vexo::Value(wav(60.5)));
  std::string uri = Body()["audio"]["uri"];
  EXPECT_TRUE(staged_uri.full_match(uri)) << uri;
  EXPECT_FALSE(Body()["audio"].contains("content"));
  EXPECT_EQ(cloud_.objects_at_recognize().at(0), (std::set<std::string>{uri.substr(5)}));
  EXPECT_TRUE(cloud_.objects("audio").empty());

  // A failed recognition still removes its object.
  cloud_.recognize_status = 503;
  auto failure = Failure(engine, vexo::Value(wav(60.5)));
  EXPECT_THROW(std::rethrow_exception(failure), exceptions::MediaOperationFailedError);
  EXPECT_EQ(cloud_.uploaded_names().size(), 2u);
  EXPECT_TRUE(cloud_.objects("audio").empty());

  // So does a cancelled one: the delete runs, then the cancellation goes on.
  cloud_.recognize_status = 0;
  cloud_.operation_mode = "stall";
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool finished = false;
  asio::co_spawn(io, engine.convert(vexo::Value(wav(60.5))),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto) {
                   outcome = e;
                   finished = true;
                 }));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io);
        while (cloud_.operation_polls() < 2) {
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        cancel.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(vexo_core::is_cancellation(outcome));
  EXPECT_EQ(cloud_.uploaded_names().size(), 3u);
  EXPECT_EQ(cloud_.deleted_names().size(), 3u);
  EXPECT_TRUE(cloud_.objects("audio").empty());
}

TEST_F(GoogleCloudEngineTest, AlternativeLanguageCodesKeepAtMostThree) {
  struct Case {
    std::optional<std::vector<std::string>> given;
    std::optional<json> sent;
  } cases[] = {{std::vector<std::string>{"a-A", "b-B", "c-C", "d-D", "e-E"}, json{"a-A", "b-B", "c-C"}},
               {std::nullopt, json{"id-ID", "en-US", "en-GB"}},
               {std::vector<std::string>{}, std::nullopt}};
  size_t i = 0;
  for (const auto& c : cases) {
    auto options = Options();
    options.alternative_language_codes = c.given;
    ASRBasedGoogleCloudAudioToText engine(std::move(options));
    Convert(engine, vexo::Value(wav(0.5)));
    json config = Body(i++)["config"];
    if (c.sent) {
      EXPECT_EQ(config["alternativeLanguageCodes"], *c.sent);
    } else {
      EXPECT_FALSE(config.contains("alternativeLanguageCodes"));
    }
  }
}

TEST_F(GoogleCloudEngineTest, ResponseMappingNeedsAlternativesAndTheTagLibraryOnlyForResults) {
  Probe engine(Options());
  vexo::google::LongRunningRecognizeResponse response;
  {
    vexo_core::ScopedUnavailablePackagesForTesting no_langtag({"langtag"});
    EXPECT_TRUE(engine._convert_google_cloud_response_to_audio_transcripts(response).empty());
    response.results.push_back({.alternatives = {{"a"}}, .result_end_time = 2s, .language_code = "en"});
    try {
      engine._convert_google_cloud_response_to_audio_transcripts(response);
      ADD_FAILURE();
    } catch (const exceptions::MediaBackendUnavailableError& e) {
      EXPECT_THAT(e.what(), HasSubstr("The selected audio language detection backend is unavailable."));
    }
  }
  response.results.push_back({.alternatives = {}, .result_end_time = 3s, .language_code = "en"});
  try {
    engine._convert_google_cloud_response_to_audio_transcripts(response);
    ADD_FAILURE();
  } catch (const exceptions::MediaResultOperationError& e) {
    EXPECT_EQ(e.message(),
              "The audio transcription result is missing or has an unexpected format. Try again, and check the "
              "audio and language settings if it persists.");
  }

  auto logger = vexo_core::LoggerManager().get_logger("Probe");
  vexo_testing::ScopedLogCapture capture(logger);
  EXPECT_EQ(engine._convert_language_code_to_iso_639("id-id"), "id");
  EXPECT_EQ(engine._convert_language_code_to_iso_639("en-GB"), "en");
  EXPECT_EQ(engine._convert_language_code_to_iso_639("en_US!"), std::nullopt);
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Failed to convert language code: en_US! to ISO 639 code"});
}

// Each failure row through the fakes: the error, its message, and the one
// error line (or none) the engine writes first.
TEST_F(GoogleCloudEngineTest, ProviderFailuresBecomeLibraryErrors) {
  cloud_.add_bucket("read-only", /*writable=*/false);
  const std::string access = "ASRBasedGoogleCloudAudioToText needs a valid credentials_json. Check that the service "
                             "account is valid and can use Speech-to-Text and the storage bucket.";
  struct Case {
    std::string name;
    std::function<void(GoogleCloudAudioToTextOptions&)> setup;
    double seconds;
    std::string message;
    std::vector<std::string> error_lines;
  } cases[] = {
      {"missing bucket", [](auto& o) { o.bucket_name = "missing"; }, 61,
       "ASRBasedGoogleCloudAudioToText needs a valid bucket_name. Use an existing bucket that the service account "
       "can write to.",
       {}},
      {"read-only bucket", [](auto& o) { o.bucket_name = "read-only"; }, 61,
       "ASRBasedGoogleCloudAudioToText needs a valid bucket_name. Use a bucket that the service account can write "
       "to, or grant it permission to create objects in this bucket.",
       {}},
      {"401 at upload", [this](auto&) { cloud_.upload_status = 401; }, 61, access,
       {"Error uploading audio to GCS: Unauthenticated"}},
      {"refused token", [this](auto&) { auth_.mode = "refuse"; }, 1, access,
       {"Error transcribing audio: RefreshError"}},
      {"token endpoint down", [](auto& o) { o.endpoints.token_uri = "http://127.0.0.1:1/token"; }, 1,
       "The audio transcription operation failed: the Google authentication service could not be reached. Check the "
       "network connection, then try again.",
       {"Error transcribing audio: TransportError"}},
      {"400", [this](auto&) { cloud_.recognize_status = 400; }, 1,
       "The audio transcription operation failed: the transcription service rejected the request. Check "
       "language_code, alternative_language_codes and model, then try again.",
       {"Error transcribing audio: InvalidArgument"}},
      {"403 recognition", [this](auto&) {
         cloud_.recognize_status = 403;
         cloud_.recognize_grpc_status = "PERMISSION_DENIED";
       }, 1,
       access, {"Error transcribing audio: PermissionDenied"}},
      {"503", [this](auto&) { cloud_.recognize_status = 503; }, 1,
       "The audio transcription operation failed: the transcription service is unavailable. Wait and try again "
       "later.",
       {"Error transcribing audio: GoogleAPICallError"}},
      {"stalled operation", [this](auto&) { cloud_.operation_mode = "pending"; }, 61,
       "The audio transcription operation failed due to timeout: the transcription did not finish within the "
       "configured timeout. Increase timeout, or use shorter audio.",
       {"Error transcribing audio: OperationTimeoutError"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.upload_status = cloud_.recognize_status = 0;
    cloud_.recognize_grpc_status.clear();
    cloud_.operation_mode = "done";
    auth_.mode.clear();
    auto options = Options();
    c.setup(options);
    ASRBasedGoogleCloudAudioToText engine(std::move(options));
    vexo_testing::ScopedLogCapture capture(engine.logger);
    auto failure = Failure(engine, vexo::Value(wav(c.seconds)));
    try {
      std::rethrow_exception(failure);
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_EQ(e.message().substr(0, c.message.size()), c.message);
      EXPECT_FALSE(e.cause());
      EXPECT_THAT(vexo::str(vexo::Value(e.debug_info)), ::testing::Not(HasSubstr("provider text")));
    }
    std::vector<std::string> errors;
    for (const auto& r : capture.handler().records())
      if (r.level >= 40) errors.push_back(r.getMessage());
    EXPECT_EQ(errors, c.error_lines);
    EXPECT_TRUE(cloud_.objects("audio").empty());
  }
}

TEST_F(GoogleCloudEngineTest, ForeignFailuresPassUnchangedWithoutAnErrorLine) {
  auto options = Options();
  options.endpoints.speech = "http://127.0.0.1:1";
  ASRBasedGoogleCloudAudioToText engine(std::move(options));
  vexo_testing::ScopedLogCapture capture(engine.logger);
  EXPECT_THROW(std::rethrow_exception(Failure(engine, vexo::Value(wav(61)))), vexo::http::HttpConnectError);
  for (const auto& r : capture.handler().records()) EXPECT_LT(r.level, 40) << r.getMessage();
  EXPECT_TRUE(cloud_.objects("audio").empty());

  Probe probe(Options());
  struct Case {
    std::exception_ptr error;
    std::string translated;  // "" for none
  } cases[] = {
      {std::make_exception_ptr(vexo::google::DefaultCredentialsError("x")), "ComponentConfigError"},
      {std::make_exception_ptr(vexo::google::Forbidden(403, "")), "ComponentConfigError"},
      {std::make_exception_ptr(vexo::google::NotFound(404, "")), "MediaOperationFailedError"},
      {std::make_exception_ptr(vexo::http::HttpTimeoutError("x")), "MediaOperationTimeoutError"},
      {std::make_exception_ptr(exceptions::ComponentConfigError({.component = "c", .parameter = "p", .next_step = "n"})), ""},
      {std::make_exception_ptr(exceptions::MediaOperationTimeoutError({.task = "t", .reason = "r", .next_step = "n"})), ""},
      {std::make_exception_ptr(vexo_core::ValueError("x")), ""},
  };
  for (const auto& c : cases) {
    auto translated = probe._translate_speech_error(c.error);
    EXPECT_EQ(translated ? vexo_core::exception_type_name(translated) : "", c.translated)
        << vexo_core::exception_type_name(c.error);
  }
}

TEST_F(GoogleCloudEngineTest, BadSourcesFailBeforeAnythingIsSent) {
  ASRBasedGoogleCloudAudioToText engine(Options());
  auto failure = Failure(engine, vexo::Value(vexo::Bytes(std::string("this is not audio at all, just text"))));
  try {
    std::rethrow_exception(failure);
  } catch (const exceptions::MediaProfilingError& e) {
    EXPECT_TRUE(e.cause());
    EXPECT_EQ(vexo_core::exception_type_name(e.cause()), "SoundFileError");
  }
  std::string text_file = dir_.write("notes.txt", "plain words");
  EXPECT_THROW(std::rethrow_exception(Failure(engine, vexo::Value(text_file))), exceptions::MediaInputInvalidError);
  EXPECT_TRUE(cloud_.recognize_bodies().empty());
  EXPECT_TRUE(cloud_.uploaded_names().empty());
}

TEST_F(GoogleCloudEngineTest, AudioIsConvertedWholeOrRefusedBeforeAnythingIsSent) {
  ASRBasedGoogleCloudAudioToText engine(Options());
  // 70 s whose header claims about 14: staged, as audio over 60 s is.
  const vexo::Bytes vbr = vexo_testing::vbr_mp3_without_header(70.0, 16000);
  ASSERT_LT(vexo_testing::decode_audio(vbr).frames, 60 * 16000) << "the header should claim less";
  Convert(engine, vexo::Value(vbr));
  EXPECT_TRUE(Body()["audio"].contains("uri"));

  const std::pair<vexo::Bytes, const char*> refused[] = {
      {vexo_testing::make_audio({.frames = 0}), "The audio holds no samples."},
      {vexo::Bytes(std::string("\0\0\0\x14" "ftypM4A \0\0\0\0" "M4A ", 20)),
       "the audio is M4A (AAC in an MP4 container), which cannot be decoded here. Convert it"},
  };
  for (const auto& [audio, text] : refused) {
    try {
      std::rethrow_exception(Failure(engine, vexo::Value(audio)));
    } catch (const exceptions::MultimodalError& e) {
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(cloud_.recognize_bodies().size(), 1u);
  EXPECT_EQ(cloud_.uploaded_names().size(), 1u);
}

TEST_F(GoogleCloudEngineTest, ConstructionChecksTheFacilityThenTheWholeKey) {
  const std::string message = "needs a valid credentials_json. Pass the path to a Google service account JSON file, "
                              "or the service account info as a dict.";
  vexo::Map bad_pem{{"client_email", vexo::Value("a@b")}, {"private_key", vexo::Value("-----BEGIN PRIVATE KEY-----\nSECRETBITS\n")}};
  for (vexo::Value credentials : {vexo::Value(dir_.path() + "/missing.json"), vexo::Value(bad_pem),
                                  vexo::Value(std::int64_t{7})}) {
    auto options = Options();
    options.credentials_json = credentials;
    try {
      ASRBasedGoogleCloudAudioToText engine(std::move(options));
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_THAT(e.message(), HasSubstr("ASRBasedGoogleCloudAudioToText " + message));
      EXPECT_FALSE(e.cause());
      EXPECT_THAT(vexo::str(vexo::Value(e.debug_info)), ::testing::Not(HasSubstr("SECRETBITS")));
    }
  }
  auto options = Options();
  options.credentials_json = vexo::Value(dir_.path() + "/missing.json");
  EXPECT_THROW(Probe{std::move(options)}, exceptions::ComponentConfigError);
  try {
    auto o = Options();
    o.credentials_json = vexo::Value(dir_.path() + "/missing.json");
    Probe p(std::move(o));
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_THAT(e.message(), HasSubstr("Probe " + message));
  }

  vexo_core::ScopedUnavailablePackagesForTesting no_google({"google"});
  auto missing = Options();
  missing.credentials_json = vexo::Value(std::int64_t{7});
  try {
    ASRBasedGoogleCloudAudioToText engine(std::move(missing));
    ADD_FAILURE();
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_THAT(e.message(), HasSubstr("The selected Google Cloud Speech-to-Text backend is unavailable."));
    EXPECT_FALSE(e.cause());
  }
}

TEST_F(GoogleCloudEngineTest, KeywordTableAndMappingCredentials) {
  std::vector<std::string> names;
  for (const auto& p : ASRBasedGoogleCloudAudioToText::init_spec().params()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"credentials_json", "bucket_name", "language_code",
                                             "alternative_language_codes", "model", "timeout", "proxy"}));
  std::ifstream in(key_path_);
  std::stringstream text;
  text << in.rdbuf();
  vexo::Value key = vexo::parse_json(text.str());
  auto engine = ASRBasedGoogleCloudAudioToText::from_kwargs(
      vexo::Kwargs{{"credentials_json", key}, {"bucket_name", vexo::Value("audio")}, {"model", vexo::Value("m")}});
  EXPECT_EQ(engine->model, "m");
  EXPECT_EQ(engine->timeout, 300);
  EXPECT_THROW(ASRBasedGoogleCloudAudioToText::from_kwargs(vexo::Kwargs{{"credentials_json", key}}),
               vexo_core::TypeError);
}

TEST_F(GoogleCloudEngineTest, LogsCarryNoKeyTokenOrSource) {
  ASRBasedGoogleCloudAudioToText engine(Options());
  auto root = vexo_core::LoggerManager().get_logger();
  vexo_testing::ScopedLogCapture capture(root);
  vexo_testing::ScopedLogCapture engine_capture(engine.logger);
  std::string path = dir_.write("secret-meeting.wav", wav(61).data);
  Convert(engine, vexo::Value(path));
  cloud_.recognize_status = 401;
  Failure(engine, vexo::Value(path));
  std::vector<std::string> lines = capture.handler().lines();
  for (const auto& l : engine_capture.handler().lines()) lines.push_back(l);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    for (const char* secret : {"secret-meeting", "tok-", "PRIVATE KEY", "Bearer", "provider text"}) {
      EXPECT_THAT(line, ::testing::Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
