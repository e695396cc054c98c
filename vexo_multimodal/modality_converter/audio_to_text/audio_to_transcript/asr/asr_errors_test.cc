/*
 * Tests the shared speech-engine error helpers by building each failure and checking its class,
 * message and diagnostic fields. Two small helpers, as and thrown, catch a raised error as an
 * exception_ptr and downcast it, so each test can assert on the error's type. The tests cover the
 * diagnostic context, package checks, unresolved sources, OpenAI-compatible client failures, FLAC
 * conversion errors and invalid results. Throughout, no message or diagnostic may carry a
 * provider's own message or a source's directory. Some cases depend on process-wide state: file
 * permissions in a temporary directory, and packages marked unavailable for one scope.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/vexo_core/utils/imports.h"
#include "support/openai/errors.h"
#include "support/records/validation_error.h"
#include "testing/audio_fixtures.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/source.h"

namespace vexo_multimodal::modality_converter::asr_errors {
namespace {

namespace fs = std::filesystem;

// Downcasts the std::exception held by `e` to E; the pointer cast gives null when the held error
// is not an E, so ASSERT_TRUE on the result checks the class.
template <class E>
const E* as(const std::exception_ptr& e) {
  return dynamic_cast<const E*>(vexo_core::std_exception(e));
}

// Runs `f` and returns whatever it threw, of any type, or null when it returned normally.
std::exception_ptr thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// With only the stage "configure", the context has exactly the four keys, with "unknown" for both
// operation and source kind.
TEST(AsrErrorsTest, DiagnosticContext) {
  EXPECT_EQ(debug_info("configure"), (vexo::Map{{"operation", "unknown"},
                                                {"stage", "configure"},
                                                {"modality", "audio"},
                                                {"source_kind", "unknown"}}));
  // Any stage other than "configure" switches the operation to "modality_converter.convert".
  EXPECT_EQ(debug_info("validate", "string").at("operation"), vexo::Value("modality_converter.convert"));
  // Details are merged over the context keys, so a detail can override even "modality".
  EXPECT_EQ(debug_info("validate", "string", nullptr, {.details = {{"modality", "video"}}}).at("modality"),
            vexo::Value("video"));

  // The provider's message holds key-like text that must never reach the diagnostics.
  const auto provider = std::make_exception_ptr(vexo::openai::RateLimitError("key sk-123 leaked", 429));
  const vexo::Map only_provider = debug_info("provider_call", "bytes", nullptr, {.provider_error = provider});
  EXPECT_EQ(only_provider.at("error_type"), vexo::Value("RateLimitError"));
  // A provider failure alone gives its class name but no message or traceback.
  EXPECT_FALSE(only_provider.contains("original_message"));

  const auto local = std::make_exception_ptr(vexo_core::ValueError("bad header"));
  // With both errors given, the provider's class name wins "error_type", while the local error
  // still adds its message and traceback.
  const vexo::Map both = debug_info("decode", "bytes", local, {.provider_error = provider});
  EXPECT_EQ(both.at("error_type"), vexo::Value("RateLimitError"));
  EXPECT_EQ(both.at("original_message"), vexo::Value("bad header"));
  EXPECT_TRUE(both.contains("traceback"));
}

TEST(AsrErrorsTest, RequirePackages) {
  EXPECT_NO_THROW(require_packages({"sndfile"}, "Test engine"));
  // Marks "sndfile" unavailable until the end of the test, so the second call must fail.
  vexo_core::ScopedUnavailablePackagesForTesting off({"sndfile"});
  auto failure = thrown([] { require_packages("sndfile", "Test engine"); });
  const auto* e = as<exceptions::MediaBackendUnavailableError>(failure);
  ASSERT_TRUE(e);
  // A missing package is raised without a cause, so nothing of the underlying import failure is
  // chained.
  EXPECT_EQ(e->cause(), nullptr);
  EXPECT_EQ(std::string(e->what()),
            "The selected Test engine backend is unavailable. Build with -DVEXO_WITH_AUDIO=ON and "
            "install the Debian packages libsndfile1-dev libsoxr-dev yt-dlp.");
  EXPECT_EQ(e->debug_info.get("operation", {}), vexo::Value("unknown"));
  EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("configure"));
  // The missing package shows up only as the class name ImportError, at the "configure" stage.
  EXPECT_EQ(e->debug_info.get("error_type", {}), vexo::Value("ImportError"));
}

TEST(AsrErrorsTest, UnresolvedSources) {
  // A per-process directory keeps parallel test runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("asr-errors-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path readable = dir / "ok.wav";
  std::ofstream(readable) << "x";
  const fs::path locked = dir / "locked.wav";
  std::ofstream(locked) << "x";
  // Removing every permission makes the file exist but be unreadable, which is the access-denied
  // case.
  fs::permissions(locked, fs::perms::none);
  // A process that can still read the file (for example root) cannot produce the denied case, so
  // that case is added only when the read check fails.
  const bool root_reads_anything = ::access(locked.c_str(), R_OK) == 0;

  struct Case {
    std::string source;
    const char* kind;  // "denied", "missing", "invalid"
    std::string name;
  };
  std::vector<Case> cases = {
      {"  /data/missing.wav  ", "missing", "missing.wav"},
      {"/data/takes/", "missing", "takes"},
      {"C:\\audio\\take 1.wav", "missing", "take 1.wav"},
      {readable.string(), "invalid", ""},
      {"https://host/a.wav", "invalid", ""},
      {"data:audio/wav;base64,AAAA", "invalid", ""},
      {std::string(5000, 'a') + ".wav", "invalid", ""},
  };
  if (!root_reads_anything) cases.push_back({locked.string(), "denied", "locked.wav"});
  for (const Case& c : cases) {
    auto failure = thrown([&] { raise_unresolved_source(c.source, VALID_SOURCE_WITH_URLS); });
    const std::string kind = c.kind;
    if (kind == "missing") {
      const auto* e = as<exceptions::MediaSourceNotFoundError>(failure);
      ASSERT_TRUE(e) << c.source;
      EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("source_read"));
      EXPECT_NE(std::string(e->what()).find(c.name), std::string::npos) << e->what();
      // The message must not reveal the source's directory, only its base name.
      EXPECT_EQ(std::string(e->what()).find("/data"), std::string::npos);
    } else if (kind == "denied") {
      const auto* e = as<exceptions::MediaSourceAccessDeniedError>(failure);
      ASSERT_TRUE(e) << c.source;
      EXPECT_NE(std::string(e->what()).find("locked.wav"), std::string::npos);
      // Neither must the denied case reveal the temporary directory.
      EXPECT_EQ(std::string(e->what()).find(dir.string()), std::string::npos);
    } else {
      const auto* e = as<exceptions::MediaInputInvalidError>(failure);
      ASSERT_TRUE(e) << c.source.substr(0, 40);
      EXPECT_EQ(std::string(e->what()), "No media could be loaded from the supplied input. " +
                                            std::string(VALID_SOURCE_WITH_URLS));
      EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("validate"));
    }
    // Every kind of unresolved-source error is raised without a cause.
    EXPECT_EQ(as<vexo_core::Exception>(failure)->cause(), nullptr);
  }
  // Owner permissions are restored first, since remove_all may fail on an entry without
  // permissions.
  fs::permissions(locked, fs::perms::owner_all);
  fs::remove_all(dir);
}

TEST(AsrErrorsTest, OpenAIClientFailures) {
  namespace oa = vexo::openai;
  struct Row {
    std::exception_ptr error;
    const char* type;
    const char* text;
    std::optional<int> status;
  };
  // Each row pairs a client failure with the expected library class, a text its message must
  // contain, and the HTTP status the diagnostics must carry (none for a time-out or connection
  // error).
  const Row rows[] = {
      {std::make_exception_ptr(oa::AuthenticationError("sk-secret", 401)), "ComponentConfigError",
       "Engine needs a valid api_key. Check the API key for the transcription endpoint and try again.", 401},
      {std::make_exception_ptr(oa::PermissionDeniedError("x", 403)), "ComponentConfigError",
       "Engine needs a valid api_key.", 403},
      {std::make_exception_ptr(oa::NotFoundError("x", 404)), "ComponentConfigError",
       "Engine needs a valid model. Check the model name, and that the API key can use that model.", 404},
      {std::make_exception_ptr(oa::APITimeoutError()), "MediaOperationTimeoutError",
       "the transcription service did not respond in time", std::nullopt},
      {std::make_exception_ptr(oa::BadRequestError("x", 400)), "MediaOperationFailedError",
       "the transcription service rejected the request", 400},
      {std::make_exception_ptr(oa::RateLimitError("x", 429)), "MediaOperationFailedError",
       "the transcription service is rate-limiting requests", 429},
      {std::make_exception_ptr(oa::InternalServerError("x", 503)), "MediaOperationFailedError",
       "the transcription service returned an internal error", 503},
      {std::make_exception_ptr(oa::APIConnectionError()), "MediaOperationFailedError",
       "the transcription service could not be reached", std::nullopt},
      {std::make_exception_ptr(oa::UnprocessableEntityError("x", 422)), "MediaOperationFailedError",
       "the transcription service returned an error", 422},
  };
  for (const Row& r : rows) {
    const auto translated = translate_openai_error(r.error, "Engine");
    const auto* e = as<exceptions::MultimodalError>(translated);
    ASSERT_TRUE(e) << r.text;
    EXPECT_EQ(e->type_name(), r.type) << r.text;
    EXPECT_NE(std::string(e->what()).find(r.text), std::string::npos) << e->what();
    EXPECT_EQ(std::string(e->what()).find("sk-secret"), std::string::npos);
    EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("provider_call"));
    EXPECT_EQ(e->debug_info.get("source_kind", {}), vexo::Value("bytes"));
    // "error_type" is the provider failure's own class name, not the translated one.
    EXPECT_EQ(e->debug_info.get("error_type", {}),
              vexo::Value(as<vexo_core::Exception>(r.error)->type_name()));
    if (r.status) EXPECT_EQ(e->debug_info.get("status_code", {}), vexo::Value(*r.status));
    else EXPECT_FALSE(e->debug_info.contains("status_code"));
  }
  // An error that did not come from the client is not translated: the result is null, so the
  // caller rethrows it unchanged.
  EXPECT_EQ(translate_openai_error(std::make_exception_ptr(vexo_core::ValueError("x")), "Engine"),
            nullptr);
}

TEST(AsrErrorsTest, FlacConversionAndResultErrors) {
  const auto decoder_failure = std::make_exception_ptr(vexo_core::RuntimeError("cannot encode"));
  // One hertz above FLAC_MAX_SAMPLE_RATE_HZ: the header's rate is read, giving an operation
  // failure at the "process" stage.
  const vexo::Bytes too_fast = vexo_testing::make_audio({.sample_rate = 655351, .frames = 10});
  const auto above = flac_conversion_error(too_fast, decoder_failure);
  auto e = as<exceptions::MediaOperationFailedError>(above);
  ASSERT_TRUE(e);
  EXPECT_NE(std::string(e->what()).find("the audio's sample rate (655351 Hz) is above the 655350 Hz "
                                        "that FLAC conversion supports"),
            std::string::npos);
  EXPECT_EQ(e->debug_info.get("sample_rate_hz", {}), vexo::Value(655351));
  EXPECT_EQ(e->debug_info.get("size_bytes", {}), vexo::Value(static_cast<std::int64_t>(too_fast.size())));
  EXPECT_EQ(e->debug_info.get("stage", {}), vexo::Value("process"));

  // At the limit exactly, and for bytes with no readable header, the failure stays a profiling
  // error at the "decode" stage.
  const vexo::Bytes at_limit = vexo_testing::make_audio({.sample_rate = 655350, .frames = 10});
  for (const vexo::Bytes& audio : {at_limit, vexo::Bytes("junk")}) {
    const auto profiling = flac_conversion_error(audio, decoder_failure);
    const auto* p = as<exceptions::MediaProfilingError>(profiling);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->debug_info.get("stage", {}), vexo::Value("decode"));
    EXPECT_EQ(p->debug_info.get("size_bytes", {}), vexo::Value(static_cast<std::int64_t>(audio.size())));
  }
  {
    // With the sound-file package marked unavailable the sample rate cannot be read, so even the
    // over-limit audio falls back to a profiling error.
    vexo_core::ScopedUnavailablePackagesForTesting off({"sndfile"});
    EXPECT_TRUE(as<exceptions::MediaProfilingError>(flac_conversion_error(too_fast, decoder_failure)));
  }

  // With no arguments the result error has RETRY_OR_CONTACT as its next step, the "result" stage
  // and an unknown source kind.
  const auto plain = invalid_result();
  EXPECT_NE(std::string(plain.what()).find(std::string(RETRY_OR_CONTACT)), std::string::npos);
  EXPECT_EQ(plain.debug_info.get("stage", {}), vexo::Value("result"));
  EXPECT_EQ(plain.debug_info.get("source_kind", {}), vexo::Value("unknown"));

  // An empty location is rendered as "value" in the summary.
  const vexo::records::ValidationError one("AudioTranscript", {{.type = "float_type", .loc = {},
                                                                .msg = "Input should be a valid number",
                                                                .input = "x"}});
  EXPECT_EQ(_describe_validation_error(one),
            "1 validation error for AudioTranscript: value: Input should be a valid number");
  const vexo::records::ValidationError two(
      "Result", {{.loc = {"segments", 0, "start_time"}, .msg = "bad"}, {.loc = {"text"}, .msg = "missing"}});
  EXPECT_EQ(_describe_validation_error(two),
            "2 validation errors for Result: segments.0.start_time: bad; text: missing");
  // A validation error given as the cause contributes its one-line summary as "original_message",
  // not its full text.
  const auto with_error = invalid_result("Check it.", std::make_exception_ptr(one));
  EXPECT_EQ(with_error.debug_info.get("original_message", {}),
            vexo::Value("1 validation error for AudioTranscript: value: Input should be a valid number"));

  const auto failed = operation_failed("it broke", "Retry.", debug_info("provider_call", "bytes"));
  // The message is "The audio transcription operation failed: " followed by the reason, a period
  // and the next step.
  EXPECT_EQ(std::string(failed.what()), "The audio transcription operation failed: it broke. Retry.");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::asr_errors
