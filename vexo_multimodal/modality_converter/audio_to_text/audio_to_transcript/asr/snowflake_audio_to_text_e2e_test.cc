// The engine over the REST session against the loopback Snowflake fake: the
// real login, PUT with client-side encryption, query and REMOVE.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>

#include "platform/vexo_core/concurrency.h"
#include "support/tempfiles/tempfiles.h"
#include "testing/audio_fixtures.h"
#include "testing/cancel_on_file.h"
#include "testing/cloud_fakes.h"
#include "testing/snowflake_fakes.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/snowflake_audio_to_text.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo::testing::FakeSnowflake;

vexo::Map config_for(const FakeSnowflake& sf) {
  return {{"account", "acme"},  {"user", "ann"},     {"password", FakeSnowflake::kPassword},
          {"host", "127.0.0.1"}, {"port", sf.port()}, {"protocol", "http"},
          {"stage_endpoint", sf.s3_endpoint()}};
}

// A conversion cancelled during its upload: the upload is removed from the
// stage and no transcription runs.
void expect_removed_and_not_transcribed(const FakeSnowflake& sf) {
  bool removed = false, transcribed = false;
  for (const auto& q : sf.queries()) {
    removed |= q.sql.rfind("REMOVE @vexo_audio_stage_", 0) == 0;
    transcribed |= q.sql.find("AI_TRANSCRIBE") != std::string::npos;
  }
  EXPECT_TRUE(removed);
  EXPECT_FALSE(transcribed);
}

TEST(SnowflakeEndToEndTest, WavBytesArePutTranscribedAndRemoved) {
  FakeSnowflake sf;
  sf.transcript_json = R"({"audio_duration": 0.1, "segments": [{"start": 0.0, "end": 0.1, "text": "hello"}]})";
  vexo::testing::TempDir temp;
  vexo::tempfiles::ScopedTempRootForTesting root(temp.path());
  const vexo::Bytes audio = vexo_testing::make_audio({.frames = 1600});
  std::string staged_name;
  {
    ASRBasedSnowflakeAudioToText engine({.session_config = config_for(sf)});
    auto scope = engine.scoped();
    auto segments = vexo_core::run_blocking(engine.convert(vexo::Value(audio)));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "hello");
    EXPECT_EQ(segments[0].end_time, 0.1);
  }
  EXPECT_TRUE(sf.stage_files().empty());
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
  EXPECT_EQ(sf.closes(), 1);
  bool put_seen = false, remove_seen = false;
  for (const auto& q : sf.queries()) {
    put_seen |= q.sql.rfind("PUT 'file://", 0) == 0 && q.sql.find("AUTO_COMPRESS=FALSE") != std::string::npos;
    remove_seen |= q.sql.rfind("REMOVE @vexo_audio_stage_", 0) == 0;
  }
  EXPECT_TRUE(put_seen);
  EXPECT_TRUE(remove_seen);
}

TEST(SnowflakeEndToEndTest, TheUploadedBytesAreTheAudioOnceDecrypted) {
  FakeSnowflake sf;
  const vexo::Bytes audio = vexo_testing::make_audio({.frames = 4000});
  ASRBasedSnowflakeAudioToText engine({.session_config = config_for(sf), .auto_cleanup_stage_file = false});
  vexo_core::run_blocking(engine.convert(vexo::Value(audio)));
  auto files = sf.stage_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files.begin()->second.encrypted);
  EXPECT_TRUE(files.begin()->second.digest_ok);
  EXPECT_EQ(files.begin()->second.bytes, audio.data);
}

// The fake's AI_TRANSCRIBE never finishes: the conversion can end only
// because the cancellation stopped the query.
TEST(SnowflakeEndToEndTest, ACancelledConversionAbortsTheRunningQueryAndRemovesTheUpload) {
  FakeSnowflake sf;
  auto is_transcription = [](const FakeSnowflake::Query& q) { return q.sql.find("AI_TRANSCRIBE") != std::string::npos; };
  sf.keeps_running = is_transcription;
  vexo::Map config = config_for(sf);
  config.set("login_timeout", 120);  // ends the test should the cancellation be lost
  ASRBasedSnowflakeAudioToText engine({.session_config = config});
  auto transcribing = [&] {
    auto queries = sf.queries();
    return std::any_of(queries.begin(), queries.end(), is_transcription);
  };
  std::exception_ptr e =
      vexo::testing::run_and_cancel_when(engine.convert(vexo::Value(vexo_testing::make_audio({.frames = 1600}))),
                                         transcribing);
  EXPECT_TRUE(vexo_core::is_cancellation(e)) << (e ? vexo_core::exception_type_name(e) : "segments returned");
  std::string request_id;
  for (const auto& q : sf.queries()) {
    if (is_transcription(q)) request_id = q.request_id;
  }
  EXPECT_THAT(sf.aborted(), testing::ElementsAre(request_id));
  EXPECT_TRUE(sf.stage_files().empty());
}

// The fake stores the upload and holds its answer until the caller has
// cancelled: whether the upload ends first or is stopped, the conversion
// removes the staged file, runs no query and ends in the cancellation.
TEST(SnowflakeEndToEndTest, AConversionCancelledDuringItsUploadRemovesTheStagedFile) {
  FakeSnowflake sf;
  std::atomic<bool> uploading{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  sf.on_stage_upload = [&uploading, released](const std::string&) {
    uploading = true;
    released.wait();
  };
  ASRBasedSnowflakeAudioToText engine({.session_config = config_for(sf)});
  // Released just before the cancellation; the conversion resumes after it.
  std::exception_ptr e = vexo::testing::run_and_cancel_when(
      engine.convert(vexo::Value(vexo_testing::make_audio({.frames = 1600}))), [&] { return uploading.load(); },
      [&] { release.set_value(); });
  EXPECT_TRUE(vexo_core::is_cancellation(e)) << (e ? vexo_core::exception_type_name(e) : "segments returned");
  EXPECT_TRUE(sf.stage_files().empty());
  expect_removed_and_not_transcribed(sf);
}

// The fake holds the upload unanswered until the test ends (the storage
// limit is 60 s): only a cancellation that stops the upload ends the
// conversion in the cancellation.
TEST(SnowflakeEndToEndTest, ACancellationStopsAStalledUpload) {
  FakeSnowflake sf;
  sf.stalls = [](const std::string& path) { return path.rfind("/s3/", 0) == 0; };
  ASRBasedSnowflakeAudioToText engine({.session_config = config_for(sf)});
  std::exception_ptr e = vexo::testing::run_and_cancel_when(
      engine.convert(vexo::Value(vexo_testing::make_audio({.frames = 1600}))),
      [&] { return sf.wait_for_stalled(1, std::chrono::milliseconds(0)); });
  EXPECT_TRUE(vexo_core::is_cancellation(e)) << (e ? vexo_core::exception_type_name(e) : "segments returned");
  expect_removed_and_not_transcribed(sf);
}

// Connection settings the session cannot use are named in the next step.
TEST(SnowflakeEndToEndTest, ASettingTheSessionRefusesIsNamedInTheNextStep) {
  FakeSnowflake sf;
  struct Case {
    const char* key;
    vexo::Value value;
    std::string next_step;
  } cases[] = {
      {"login_timeout", vexo::Value(-1), "Set login_timeout in session_config to a number of seconds, 0 or more."},
      {"protocol", vexo::Value("ftp"), "Set protocol in session_config to https or http."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    vexo::Map config = config_for(sf);
    config.set(c.key, c.value);
    try {
      ASRBasedSnowflakeAudioToText engine({.session_config = config});
      ADD_FAILURE();
    } catch (const exceptions::ComponentConfigError& e) {
      EXPECT_EQ(std::string(e.what()), "ASRBasedSnowflakeAudioToText needs a valid session_config. " + c.next_step);
      EXPECT_FALSE(e.cause());
    }
  }
  EXPECT_TRUE(sf.logins().empty());
}

TEST(SnowflakeEndToEndTest, RejectedLoginsAndUnreachableHostsAreConfigurationAndBackendErrors) {
  FakeSnowflake sf;
  vexo::Map wrong = config_for(sf);
  wrong.set("password", "wrong-secret");
  try {
    ASRBasedSnowflakeAudioToText engine({.session_config = wrong});
    ADD_FAILURE();
  } catch (const exceptions::ComponentConfigError& e) {
    EXPECT_EQ(std::string(e.what()),
              "ASRBasedSnowflakeAudioToText needs a valid session_config. Check the Snowflake account, user and "
              "credentials in session_config.");
    EXPECT_EQ(e.debug_info.get("error_type", vexo::Value()), vexo::Value("DatabaseError"));
    EXPECT_FALSE(e.cause());
  }
  vexo::Map refused = config_for(sf);
  refused.set("port", 1);
  try {
    ASRBasedSnowflakeAudioToText engine({.session_config = refused});
    ADD_FAILURE();
  } catch (const exceptions::MediaBackendUnavailableError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The selected Snowflake backend is unavailable. Check the network connection and the Snowflake account "
              "identifier, then try again.");
    EXPECT_EQ(e.debug_info.get("error_type", vexo::Value()), vexo::Value("OperationalError"));
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
