// The audio demo as scripts/demo runs it: with no engine configured it says
// what to set on standard error and exits with status 2; with a model ID
// naming a loopback OpenAI-compatible server it prints the timed segments.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <string>
#include <vector>

#include "examples/example_test_support.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/scratch_area.h"

namespace {

// Every variable engine_kwargs reads is listed, so the host's own keys cannot pick an engine; only
// `variables` can.
vexo::process::Result run_example(std::vector<std::string> args,
                                  const examples_testing::Variables& variables = {}) {
  return examples_testing::run_program(
      TRANSCRIBE_AUDIO_PATH, std::move(args),
      {"GOOGLE_API_KEY", "OPENAI_API_KEY", "OPENAI_BASE_URL", "VEXO_DEMO_MODEL_ID",
       "DEFAULT_AUDIO_TRANSCRIPTION_MODEL_ID", "PROSA_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS",
       "VEXO_DEMO_GCS_BUCKET", "VEXO_DEMO_SNOWFLAKE_CONNECTION"},
      variables);
}

TEST(TranscribeAudioExampleTest, DiagnosticsGoToStandardErrorOnly) {
  // Both cases must fail before any output: the file in the no-engine case never exists, which
  // works because the engine check comes before the file is read.
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"no engine configured", {"talk.wav"}, "no transcription engine is configured. Set one of:"},
      {"bad usage", {}, "usage: transcribe_audio FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vexo::process::Result r = run_example(c.args);
    EXPECT_EQ(r.exit_code, 2);
    // Diagnostics must leave stdout empty, so a script reading the segments sees nothing on
    // failure.
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_NE(r.stderr_text.find(c.said), std::string::npos) << r.stderr_text;
  }
}

TEST(TranscribeAudioExampleTest, PrintsTheSegmentsOfAConfiguredServer) {
  vexo::testing::HttpServer whisper([](httplib::Server& s) {
    s.Post("/v1/audio/transcriptions", [](const httplib::Request&, httplib::Response& res) {
      // The fake answers with two one-second segments and the language given as "english"; the
      // expected output shows it as "(en)".
      res.set_content(
          R"({"language":"english","text":"One. Two.","segments":[)"
          R"({"text":"One.","start":0.0,"end":1.0},{"text":"Two.","start":1.0,"end":2.0}]})",
          "application/json");
    });
  });
  vexo::testing::ScratchArea area("transcribe-audio");
  const auto wav = area.path() / "talk.wav";
  // 32000 frames at 16000 Hz make two seconds of audio, matching the two segments the fake
  // returns.
  std::ofstream(wav, std::ios::binary)
      << vexo_testing::make_audio({.sample_rate = 16000, .frames = 32000}).data;

  const vexo::process::Result r = run_example(
      {wav.string()},
      {{"VEXO_DEMO_MODEL_ID", "openai-compatible/" + whisper.base_url() + "/v1:whisper-1"}});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_text;
  // Stdout must hold exactly the segment lines; progress output going there would break this
  // equality.
  EXPECT_EQ(r.stdout_text, "[   0.00 -    1.00] (en) One.\n[   1.00 -    2.00] (en) Two.\n");
  // The "done in" text comes from the timed step's progress on stderr.
  EXPECT_NE(r.stderr_text.find("done in"), std::string::npos) << r.stderr_text;
}

}  // namespace
