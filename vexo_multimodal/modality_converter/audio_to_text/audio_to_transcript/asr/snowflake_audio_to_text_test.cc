#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <system_error>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/pytext/pytext.h"
#include "support/regex/regex.h"
#include "support/snowflake/session.h"
#include "testing/audio_fixtures.h"
#include "testing/cancel_on_file.h"
#include "testing/fake_snowflake_session.h"
#include "testing/log_capture.h"
#include "testing/worker_pool_gate.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace sf = vexo::snowflake;
using exceptions::ComponentConfigError;
using exceptions::MediaInputInvalidError;
using exceptions::MediaInputUnsupportedError;
using exceptions::MediaOperationFailedError;
using exceptions::MediaProfilingError;
using exceptions::MediaResultOperationError;
using vexo::testing::FakeSession;
using Engine = ASRBasedSnowflakeAudioToText;
using Segments = Engine::Segments;

const char* kSegmentsJson =
    R"({"audio_duration": 2.0, "segments": [{"start": 0.0, "end": 1.2, "text": "hi", "speaker_label": "SPEAKER_00"},
                                            {"start": 1.2, "end": 2.0, "text": "yes", "speaker_label": "SPEAKER_01"}]})";

struct Fixture {
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
  std::unique_ptr<Engine> engine;

  explicit Fixture(Engine::Options options = {}) {
    session->script("SELECT AI_TRANSCRIBE", [](const FakeSession::Statement&) {
      return sf::Rows{{vexo::Value(kSegmentsJson)}};
    });
    options.session_config = vexo::Map{{"connection", sf::session_value(session)}};
    engine = std::make_unique<Engine>(std::move(options));
  }
  Segments convert(vexo::Value source) { return vexo_core::run_blocking(engine->convert(std::move(source))); }
};

vexo::Bytes wav() { return vexo_testing::make_audio({.frames = 1600}); }

template <class E>
E expect_throw(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "threw " << vexo_core::exception_type_name(e) << ": " << e.what();
    throw;
  }
  ADD_FAILURE() << "nothing thrown";
  throw std::runtime_error("nothing thrown");
}

// ------------------------------------------------------------ conversion --

TEST(SnowflakeConvertTest, UploadsTranscribesAndRemovesAStagedFile) {
  Fixture f;
  const vexo::Bytes audio = wav();
  Segments segments = f.convert(vexo::Value(audio));
  EXPECT_EQ(segments, (Segments{{.text = "[SPEAKER_00] hi", .start_time = 0.0, .end_time = 1.2},
                                {.text = "[SPEAKER_01] yes", .start_time = 1.2, .end_time = 2.0}}));
  ASSERT_EQ(f.session->puts().size(), 1u);
  const auto put = f.session->puts()[0];
  EXPECT_TRUE(vexo::Regex("^audio_[0-9a-f]{8}\\.wav$").full_match(put.file_name)) << put.file_name;
  EXPECT_EQ(put.stage_location, "@" + f.engine->stage_name);
  EXPECT_EQ(put.bytes, audio.data);
  EXPECT_FALSE(put.auto_compress);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(put.local_path).parent_path()));
  const std::string staged = "@" + f.engine->stage_name + "/" + put.file_name;
  auto queries = f.session->statements("SELECT AI_TRANSCRIBE");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].sql, "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS transcript");
  EXPECT_EQ(queries[0].bindings, std::vector<vexo::Value>{vexo::Value(staged)});
  EXPECT_EQ(f.session->statements("REMOVE @").size(), 1u);
  EXPECT_EQ(f.session->statements("REMOVE @")[0].sql, "REMOVE " + staged);
  EXPECT_EQ(f.session->statements("CREATE OR REPLACE TEMP STAGE " + f.engine->stage_name +
                                  " ENCRYPTION = (TYPE = 'SNOWFLAKE_SSE')").size(),
            1u);
}

TEST(SnowflakeConvertTest, StagePathsAndCleanupRules) {
  struct Case {
    const char* label;
    std::function<void(Fixture&)> setup;
    vexo::Value source;
    std::string bound;     // the path the query received ("" : an uploaded file)
    int creates, puts, removes;
  } cases[] = {
      {"stage path, in place", {}, vexo::Value("@my_stage/audio.wav"), "@my_stage/audio.wav", 0, 0, 0},
      {"stage path with blanks, unchanged", {}, vexo::Value("  @my_stage/audio.wav "), "  @my_stage/audio.wav ", 0, 0, 0},
      {"@ and a letter", {}, vexo::Value("@s"), "@s", 0, 0, 0},
      {"no cleanup", [](Fixture& f) { f.engine->auto_cleanup_stage_file = false; }, vexo::Value(wav()), "", 1, 1, 0},
      {"failed removal still returns", [](Fixture& f) { f.session->fail("REMOVE"); }, vexo::Value(wav()), "", 1, 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    if (c.setup) c.setup(f);
    vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("ASRBasedSnowflakeAudioToText"));
    EXPECT_EQ(f.convert(c.source).size(), 2u);
    auto query = f.session->statements("SELECT AI_TRANSCRIBE");
    ASSERT_EQ(query.size(), 1u);
    if (!c.bound.empty()) {
      EXPECT_EQ(query[0].bindings[0], vexo::Value(c.bound));
    }
    EXPECT_EQ(static_cast<int>(f.session->statements("CREATE OR REPLACE").size()), c.creates);
    EXPECT_EQ(static_cast<int>(f.session->puts().size()), c.puts);
    EXPECT_EQ(static_cast<int>(f.session->statements("REMOVE").size()), c.removes);
    std::vector<std::string> warnings;
    for (const auto& r : capture.handler().records()) {
      if (r.level == vexo_core::WARNING) warnings.push_back(r.getMessage());
    }
    if (std::string(c.label) == "failed removal still returns") {
      EXPECT_EQ(warnings, std::vector<std::string>{"Could not remove the uploaded audio from the stage: SqlError"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(SnowflakeConvertTest, TheSourceIsLoggedByItsKindAndLengthOnly) {
  const vexo::Bytes audio = wav();
  struct Case {
    vexo::Value source;
    std::string shown;
  } cases[] = {
      {vexo::Value(audio), "<bytes len=" + std::to_string(audio.size()) + ">"},
      {vexo::Value("@my_stage/audio.wav"), "<string len=19>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Fixture f;
    vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("ASRBasedSnowflakeAudioToText"));
    f.convert(c.source);
    EXPECT_THAT(capture.handler().messages(),
                testing::Contains("Converting audio source via Snowflake AI_TRANSCRIBE: " + c.shown));
  }
}

TEST(SnowflakeConvertTest, StageIsCreatedOncePerSessionAndAgainAfterAFailure) {
  Fixture f;
  f.session->fail("CREATE OR REPLACE", 1);
  auto e = expect_throw<MediaOperationFailedError>([&] { f.convert(vexo::Value(wav())); });
  EXPECT_EQ(std::string(e.what()),
            "The audio transcription operation failed: the audio could not be uploaded to a Snowflake stage. "
            "Check that the session has a current database and schema, and that its role can create a temporary "
            "stage and upload files to it.");
  EXPECT_EQ(e.debug_info.get("error_type", vexo::Value()), vexo::Value("SqlError"));
  EXPECT_FALSE(e.cause());
  EXPECT_TRUE(f.session->statements("SELECT").empty());
  f.convert(vexo::Value(wav()));
  f.convert(vexo::Value(wav()));
  EXPECT_EQ(f.session->statements("CREATE OR REPLACE").size(), 2u);  // the failed one, then once
  // A failed upload is the same upload error.
  f.session->fail_put(1);
  expect_throw<MediaOperationFailedError>([&] { f.convert(vexo::Value(wav())); });
}

TEST(SnowflakeConvertTest, ConcurrentConversionsOfOneEngineCreateTheStageOnce) {
  Fixture f;
  asio::io_context io;
  int done = 0;
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(io, f.engine->convert(vexo::Value(wav())), [&](std::exception_ptr e, Segments s) {
      EXPECT_FALSE(e);
      EXPECT_EQ(s.size(), 2u);
      ++done;
    });
  }
  io.run();
  EXPECT_EQ(done, 4);
  EXPECT_EQ(f.session->statements("CREATE OR REPLACE").size(), 1u);
}

TEST(SnowflakeConvertTest, FailedOrCancelledTranscriptionStillRemovesTheUpload) {
  struct Case {
    const char* label;
    std::function<sf::Rows(const FakeSession::Statement&)> reply;
    bool cancellation;
  } cases[] = {
      {"SQL failure", [](const auto&) -> sf::Rows { throw sf::SqlError("boom", "100357"); }, false},
      {"cancellation",
       [](const auto&) -> sf::Rows { throw std::system_error(std::make_error_code(std::errc::operation_canceled)); },
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    f.session->script("SELECT AI_TRANSCRIBE", c.reply);
    try {
      f.convert(vexo::Value(wav()));
      ADD_FAILURE();
    } catch (const MediaOperationFailedError& e) {
      EXPECT_FALSE(c.cancellation);
      EXPECT_EQ(std::string(e.what()),
                "The audio transcription operation failed: Snowflake AI_TRANSCRIBE could not transcribe the staged "
                "file. Check that the stage file exists, uses a supported format, and that the session's role can "
                "read it.");
      EXPECT_EQ(e.debug_info.get("source_kind", vexo::Value()), vexo::Value("string"));
    } catch (const std::system_error& e) {
      EXPECT_TRUE(c.cancellation);
    }
    EXPECT_EQ(f.session->statements("REMOVE").size(), 1u);
  }
}

// The in-process session cannot stop a statement: the query returns its
// segments after the cancellation, and the conversion still ends in it.
TEST(SnowflakeConvertTest, ACancellationDuringTheQueryEndsTheConversionAfterTheRemoval) {
  struct Case {
    const char* label;
    vexo::Value source;
    std::size_t removes;
  } cases[] = {{"uploaded bytes", vexo::Value(wav()), 1}, {"stage path", vexo::Value("@my_stage/audio.wav"), 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    std::atomic<bool> querying{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    f.session->script("SELECT AI_TRANSCRIBE", [&querying, released](const FakeSession::Statement&) {
      querying = true;
      released.wait();
      return sf::Rows{{vexo::Value(kSegmentsJson)}};
    });
    // Released just before the cancellation; the conversion resumes after it.
    std::exception_ptr e = vexo::testing::run_and_cancel_when(
        f.engine->convert(c.source), [&] { return querying.load(); }, [&] { release.set_value(); });
    EXPECT_TRUE(vexo_core::is_cancellation(e)) << (e ? vexo_core::exception_type_name(e) : "segments returned");
    EXPECT_EQ(f.session->statements("REMOVE").size(), c.removes);
  }
}

// Every pool thread is taken once the upload is done: cancelled while the
// query waits for a thread, the conversion ends without running it, and the
// staged file is removed all the same.
TEST(SnowflakeConvertTest, ACancellationWhileTheQueryIsQueuedSkipsItAndRemovesTheUpload) {
  Fixture f;
  vexo_testing::CancellableCall call;
  std::unique_ptr<vexo_testing::WorkerPoolGate> gate;
  // On the upload's pool thread: the gate's last job starts once that thread
  // is back in the pool, after the upload's completion went to the loop, so
  // the cancellation is handled after the query was queued.
  f.session->script("CREATE OR REPLACE TEMP STAGE", [&call, &gate](const FakeSession::Statement&) {
    gate = std::make_unique<vexo_testing::WorkerPoolGate>([&call, &gate] {
      asio::post(call.loop, [&call, &gate] {
        call.cancel.emit(asio::cancellation_type::terminal);
        gate->open();
      });
    });
    return sf::Rows{};
  });
  call.start(f.engine->convert(vexo::Value(wav())));
  call.loop.run();
  vexo_testing::drain_worker_pool();
  ASSERT_TRUE(call.done);
  EXPECT_TRUE(vexo_core::is_cancellation(call.outcome));
  EXPECT_EQ(f.session->puts().size(), 1u);
  EXPECT_TRUE(f.session->statements("SELECT AI_TRANSCRIBE").empty());
  EXPECT_EQ(f.session->statements("REMOVE").size(), 1u);
}

TEST(SnowflakeConvertTest, SourceSizeAndFormatChecksComeBeforeAnySnowflakeCall) {
  Fixture f;
  auto invalid = expect_throw<MediaInputInvalidError>([&] { f.convert(vexo::Value("@")); });
  EXPECT_THAT(invalid.what(), testing::HasSubstr(std::string(snowflake_audio_to_text::detail::VALID_SOURCE)));
  expect_throw<MediaProfilingError>([&] { f.convert(vexo::Value(vexo::Bytes(std::string("not audio at all")))); });

  std::string big(snowflake_audio_to_text::MAX_AUDIO_SIZE_BYTES, '\0');
  f.engine->_validate_audio_bytes(vexo::Bytes(big));  // exactly the limit passes
  big.push_back('\0');
  auto too_big = expect_throw<MediaOperationFailedError>([&] { f.engine->_validate_audio_bytes(vexo::Bytes(std::move(big))); });
  EXPECT_THAT(too_big.what(), testing::HasSubstr("the audio is 700.1 MB, over the 700 MB limit of Snowflake AI_TRANSCRIBE"));
  EXPECT_EQ(too_big.debug_info.get("size_bytes", vexo::Value()), vexo::Value(734003201));
  EXPECT_TRUE(f.session->statements().empty());
  EXPECT_TRUE(f.session->puts().empty());
}

TEST(SnowflakeConvertTest, UploadFormatComesFromDetectionThenThePathOnly) {
  Fixture f;
  const vexo::Bytes junk(std::string("\x01\x02 not a container"));
  struct Case {
    vexo::Bytes bytes;
    vexo::Value source;
    std::string label;          // expected label, or
    std::string mime_type;      // the MediaInputUnsupportedError's MIME type ("-": none)
  } cases[] = {
      {wav(), vexo::Value(wav()), "wav", ""},
      {wav(), vexo::Value("/data/x.mp3"), "wav", ""},
      {junk, vexo::Value("/data/talk.webm"), "webm", ""},
      {junk, vexo::Value("https://h.example/a/talk.webm?x=1#t"), "webm", ""},
      {junk, vexo::Value("/data/talk.oga"), "ogg", ""},
      {junk, vexo::Value("/data/talk.m4a"), "", "audio/mp4"},
      {junk, vexo::Value("/data/talk.aac"), "", "audio/aac"},
      {junk, vexo::Value("https://h.example/a/talk.we~bm"), "", "-"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vexo::repr(c.source));
    if (!c.label.empty()) {
      EXPECT_EQ(f.engine->_resolve_upload_format(c.bytes, c.source), c.label);
      continue;
    }
    auto e = expect_throw<MediaInputUnsupportedError>([&] { f.engine->_resolve_upload_format(c.bytes, c.source); });
    if (c.mime_type == "-") {
      EXPECT_THAT(e.what(), testing::Not(testing::HasSubstr("MIME type")));
    } else {
      EXPECT_THAT(e.what(), testing::HasSubstr("(MIME type " + c.mime_type + ")"));
    }
    EXPECT_EQ(e.supported_mime_types(),
              (std::vector<std::string>{"audio/flac", "audio/mpeg", "audio/ogg", "audio/wav", "audio/webm"}));
  }
  auto e = expect_throw<MediaProfilingError>([&] { f.engine->_resolve_upload_format(junk, vexo::Value(junk)); });
  EXPECT_EQ(e.debug_info.get("stage", vexo::Value()), vexo::Value("sniff"));
}

TEST(SnowflakeConvertTest, ResultsBecomeSegmentsOrResultErrors) {
  struct Case {
    const char* label;
    vexo::Value cell;
    Segments expected;  // empty: MediaResultOperationError
    std::string next_step = "Try again, and contact the application owner if it persists.";
  } cases[] = {
      {"text and duration (mapping)", vexo::Value(vexo::Map{{"audio_duration", 12.5}, {"text", "hello"}}),
       {{.text = "hello", .start_time = 0.0, .end_time = 12.5}}},
      {"text and duration (JSON text)", vexo::Value(R"({"audio_duration": 12.5, "text": "hello"})"),
       {{.text = "hello", .start_time = 0.0, .end_time = 12.5}}},
      {"empty segments fall back", vexo::Value(R"({"segments": [], "text": "x", "audio_duration": 3})"),
       {{.text = "x", .start_time = 0.0, .end_time = 3.0}}},
      {"only empty segments", vexo::Value(R"({"segments": []})"), {{.text = "", .start_time = 0.0, .end_time = 0.0}}},
      {"labels, defaults and text times",
       vexo::Value(R"({"segments": [{"text": "a", "speaker_label": ""}, {"text": "b", "start": "1.5", "end": 2}]})"),
       {{.text = "a", .start_time = 0.0, .end_time = 0.0}, {.text = "b", .start_time = 1.5, .end_time = 2.0}}},
      {"null", vexo::Value(), {}, "Check that the audio file is not empty and uses a supported codec, then try again."},
      {"not JSON", vexo::Value("{oops"), {}},
      {"JSON list", vexo::Value("[1, 2]"), {}},
      {"neither text nor segments", vexo::Value(R"({"audio_duration": 1})"), {}},
      {"start not a number", vexo::Value(R"({"segments": [{"text": "a", "start": "x"}]})"), {}},
      {"start null", vexo::Value(R"({"segments": [{"text": "a", "start": null}]})"), {}},
      {"segments a number", vexo::Value(R"({"segments": 5})"), {}},
      {"segment not an object", vexo::Value(R"({"segments": ["a"]})"), {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    vexo::Value cell = c.cell;
    f.session->script("SELECT AI_TRANSCRIBE", [cell](const auto&) { return sf::Rows{{cell}}; });
    if (!c.expected.empty()) {
      EXPECT_EQ(f.convert(vexo::Value("@st/a.wav")), c.expected);
      continue;
    }
    auto e = expect_throw<MediaResultOperationError>([&] { f.convert(vexo::Value("@st/a.wav")); });
    EXPECT_THAT(e.what(), testing::EndsWith(c.next_step));
    EXPECT_FALSE(e.cause());
  }
}

TEST(SnowflakeConvertTest, GranularityBecomesTheOnlyOption) {
  for (auto [granularity, sql] :
       {std::pair<std::optional<std::string>, std::string>{std::nullopt, "SELECT AI_TRANSCRIBE(TO_FILE(?)) AS transcript"},
        {"word", "SELECT AI_TRANSCRIBE(TO_FILE(?), {'timestamp_granularity': 'word'}) AS transcript"},
        {"speaker", "SELECT AI_TRANSCRIBE(TO_FILE(?), {'timestamp_granularity': 'speaker'}) AS transcript"}}) {
    Fixture f({.timestamp_granularity = granularity});
    vexo_core::run_blocking(f.engine->convert(vexo::Value("@st/a.wav"), {{"language", "id"}}));
    EXPECT_EQ(f.session->statements("SELECT")[0].sql, sql);
  }
}

// ----------------------------------------------------- configuration ----

TEST(SnowflakeSessionConfigTest, MappingViewsAndTextForm) {
  auto session = std::make_shared<FakeSession>();
  auto config = SnowflakeSessionConfig::model_validate(
      vexo::Map{{"account", "acme"}, {"user", "ann"}, {"password", "hunter2"}, {"schema", "PUBLIC"},
                {"login_timeout", 30}, {"region_hint", "eu"}, {"role", nullptr}});
  EXPECT_EQ(config.repr(),
            "SnowflakeSessionConfig({'account': 'acme', 'user': 'ann', 'password': 'REDACTED', 'schema': 'PUBLIC', "
            "'login_timeout': 30, 'region_hint': 'REDACTED'})");
  vexo::Map mapping = config.to_session_config();
  std::vector<std::string> keys;
  for (auto& [k, v] : mapping) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "user", "password", "schema", "login_timeout", "region_hint"}));
  EXPECT_EQ(mapping.at("password"), vexo::Value("hunter2"));
  EXPECT_EQ(SnowflakeSessionConfig::model_validate(vexo::Map{{"account", "acme"}, {"user", "ann"}, {"password", "p"}}).str(),
            "SnowflakeSessionConfig({'account': 'acme', 'user': 'ann', 'password': 'REDACTED'})");

  auto only_connection = SnowflakeSessionConfig::model_validate(vexo::Map{{"connection", sf::session_value(session)}});
  vexo::Map one = only_connection.to_session_config();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at("connection").object_as<sf::Session>(), session);

  auto record = std::make_shared<SnowflakeSessionConfig>(only_connection);
  EXPECT_EQ(_normalize_session_config(vexo::records::to_value(vexo::records::AnyRecord(record))), record);
  EXPECT_EQ(_normalize_session_config(vexo::Value()), nullptr);
}

TEST(SnowflakeSessionConfigTest, AFailureNeverRepeatsTheGivenValues) {
  struct Case {
    const char* field;
    vexo::Value value;
    std::string secret;
  } cases[] = {
      {"port", "hunter2-secret", "hunter2-secret"},
      {"password", 123456789, "123456789"},
      {"token", vexo::List{"tok-secret-xyz"}, "tok-secret-xyz"},
      {"private_key", vexo::List{"-----BEGIN PRIVATE KEY-----MIIsecret"}, "MIIsecret"},
      {"private_key_file", vexo::Map{{"path", "/keys/secret.p8"}}, "secret.p8"},
      {"private_key_file_pwd", 987654321, "987654321"},
      // The connection rule fails on the whole mapping, the password in it.
      {"user", "", "pw-secret-42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    vexo::Map input{{"account", "acme"}, {"user", "ann"}, {"password", "pw-secret-42"}};
    input.set(c.field, c.value);
    try {
      SnowflakeSessionConfig::model_validate(input);
      ADD_FAILURE() << "accepted";
    } catch (const vexo::records::ValidationError& e) {
      std::string readable = std::string(e.what()) + vexo::repr(vexo::Value(e.errors()));
      for (const auto& issue : e.issues()) readable += vexo::repr(issue.input) + vexo::repr(vexo::Value(issue.ctx));
      EXPECT_EQ(readable.find(c.secret), std::string::npos) << readable;
      EXPECT_EQ(readable.find("input_value"), std::string::npos) << readable;
      EXPECT_THAT(e.what(), testing::HasSubstr("validation error for SnowflakeSessionConfig"));
    }
  }
}

TEST(SnowflakeEngineTest, ConstructorRejectsBadSettingsBeforeAnySnowflakeCall) {
  const std::string no_way =
      "ASRBasedSnowflakeAudioToText needs a valid session_config. Pass connection_name, or both account and user "
      "with their credentials, or an open connection.";
  const std::string types =
      "ASRBasedSnowflakeAudioToText needs a valid session_config. Check the types of the session_config fields, "
      "for example port must be a number.";
  const std::string granularity = "ASRBasedSnowflakeAudioToText needs a valid timestamp_granularity. Use word, speaker, or None.";
  struct Case {
    const char* label;
    Engine::Options options;
    std::string message;
  } cases[] = {
      {"empty connection_name", {.session_config = vexo::Map{{"connection_name", ""}}}, no_way},
      {"account without user", {.session_config = vexo::Map{{"account", "acme"}}}, no_way},
      {"empty user", {.session_config = vexo::Map{{"account", "acme"}, {"user", ""}}}, no_way},
      {"text port", {.session_config = vexo::Map{{"account", "acme"}, {"user", "ann"}, {"port", "x443"}}}, types},
      {"number as config", {.session_config = vexo::Value(5)}, types},
      {"empty granularity", {.timestamp_granularity = ""}, granularity},
      {"capitalised granularity", {.timestamp_granularity = "Word"}, granularity},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto e = expect_throw<ComponentConfigError>([&] { Engine engine(c.options); });
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_FALSE(e.cause());
    EXPECT_EQ(e.debug_info.get("stage", vexo::Value()), vexo::Value("configure"));
  }
  EXPECT_THROW(Engine::from_kwargs({{"model", "x"}}), vexo_core::TypeError);
  EXPECT_THROW(Engine::from_kwargs({{"base_url", "x"}}), vexo_core::TypeError);
  std::vector<std::string> names;
  for (const auto& p : Engine::init_spec().params()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"session_config", "timestamp_granularity", "proxy", "auto_cleanup_stage_file"}));
  auto built = Engine::from_kwargs({{"timestamp_granularity", "speaker"}, {"auto_cleanup_stage_file", false}});
  EXPECT_EQ(built->timestamp_granularity, "speaker");
  EXPECT_FALSE(built->auto_cleanup_stage_file);
  EXPECT_EQ(built->session_config, nullptr);
}

TEST(SnowflakeEngineTest, ClosingScopesAndDestructionReleaseTheOwnedSessionOnce) {
  Fixture f;
  EXPECT_TRUE(vexo::Regex("^vexo_audio_stage_[0-9a-f]{8}$").full_match(f.engine->stage_name));
  EXPECT_NE(Fixture().engine->stage_name, f.engine->stage_name);

  f.session->fail_close(1);
  EXPECT_THROW(f.engine->close(), sf::DatabaseError);
  EXPECT_EQ(f.engine->_get_session(), f.session);  // still open
  {
    auto scope = f.engine->scoped();
    f.convert(vexo::Value("@st/a.wav"));
  }
  f.engine->close();
  EXPECT_EQ(f.session->closes(), 1);
  auto e = expect_throw<ComponentConfigError>([&] { f.convert(vexo::Value("@st/a.wav")); });
  EXPECT_EQ(std::string(e.what()),
            "ASRBasedSnowflakeAudioToText needs a valid session. This converter was closed; create a new converter.");

  auto owned = std::make_shared<FakeSession>();
  { Engine engine({.session_config = vexo::Map{{"connection", sf::session_value(owned)}}}); }
  EXPECT_EQ(owned->closes(), 1);
  owned->fail_close(1);
  vexo_testing::ScopedLogCapture capture(vexo_core::LoggerManager().get_logger("ASRBasedSnowflakeAudioToText"));
  { Engine engine({.session_config = vexo::Map{{"connection", sf::session_value(owned)}}}); }
  ASSERT_EQ(capture.handler().messages().size(), 1u);
  EXPECT_EQ(capture.handler().messages()[0], "Could not close the Snowflake session: DatabaseError");
}

TEST(SnowflakeEngineTest, EnvironmentModeUsesTheRegisteredSessionAndNeverClosesIt) {
  sf::set_active_session(nullptr);
  Engine engine;
  const std::string missing =
      "ASRBasedSnowflakeAudioToText needs a valid session_config. Pass session_config, or run the converter inside "
      "Snowflake, where an active session exists.";
  auto e = expect_throw<ComponentConfigError>([&] { vexo_core::run_blocking(engine.convert(vexo::Value("@st/a.wav"))); });
  EXPECT_EQ(std::string(e.what()), missing);
  EXPECT_EQ(e.debug_info.get("error_type", vexo::Value()), vexo::Value("SessionError"));

  auto hosted = std::make_shared<FakeSession>();
  hosted->script("SELECT", [](const auto&) { return sf::Rows{{vexo::Value(R"({"text": "hosted"})")}}; });
  sf::set_active_session(hosted);
  {
    auto scope = engine.scoped();
    EXPECT_EQ(vexo_core::run_blocking(engine.convert(vexo::Value("@st/a.wav")))[0].text, "hosted");
  }
  engine.close();
  EXPECT_EQ(vexo_core::run_blocking(engine.convert(vexo::Value("@st/b.wav"))).size(), 1u);
  EXPECT_EQ(hosted->closes(), 0);
  sf::set_active_session(nullptr);
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
