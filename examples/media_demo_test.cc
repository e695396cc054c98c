// The video demo as scripts/demo runs it: the four media steps with no model
// configured, then the hybrid captioning step against a loopback model.
#include <gtest/gtest.h>

#include <string>

#include "examples/example_test_support.h"
#include "testing/media_fixtures.h"
#include "testing/model_fakes.h"

namespace {

// Every variable that can configure a model for the demo; run_program gets this list with each
// test's own values, and the no-model test relies on none of them reaching the demo unless a test
// sets it.
constexpr auto kModelVariables = {"GOOGLE_API_KEY", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                                  "VEXO_DEMO_MODEL_ID", "DEFAULT_VIDEO_CAPTIONING_MODEL_ID",
                                  "GOOGLE_GEMINI_BASE_URL"};

class MediaDemoTest : public ::testing::Test {
 protected:
  // The demo needs a real H.264/AAC MP4; when GStreamer lacks an element to make it, each test is
  // skipped rather than failed.
  void SetUp() override {
    const vexo_testing::MediaSpec spec = vexo_testing::h264_aac_mp4(10.0);
    if (!vexo_testing::missing_elements(spec).empty()) {
      GTEST_SKIP() << "cannot make the test video: a GStreamer element is missing";
    }
    video_ = vexo_testing::media_fixture(spec).string();
  }
  vexo::process::Result run_demo(const examples_testing::Variables& variables = {}) {
    // The "video" argument selects the video demo, so both tests run the same program path and
    // differ only in the variables.
    return examples_testing::run_program(MEDIA_DEMO_PATH, {"video", video_}, kModelVariables,
                                         variables);
  }
  std::string video_;
};

bool has(const std::string& text, const std::string& needle) {
  return text.find(needle) != std::string::npos;
}

TEST_F(MediaDemoTest, RunsTheMediaStepsWithoutAModel) {
  const vexo::process::Result r = run_demo();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  // One line per media step; each is matched by its prefix up to the opening parenthesis.
  for (const char* line : {"profile (", "audio (", "1 fps (", "segments ("}) {
    EXPECT_TRUE(has(r.stdout_text, line)) << line << "\n" << r.stdout_text;
  }
  EXPECT_TRUE(has(r.stdout_text, ".wav")) << r.stdout_text;
  // With no model the demo reports that on stderr and still exits 0.
  EXPECT_TRUE(has(r.stderr_text, "no language model configured")) << r.stderr_text;
  EXPECT_FALSE(has(r.stdout_text, "caption (")) << r.stdout_text;
}

TEST_F(MediaDemoTest, CaptionsTheVideoWhenAModelIsConfigured) {
  vexo::testing::FakeModelServer model;
  // One canned reply carries the summary and two segments; the demo does not print the model's
  // times as given: the 0.05 boundary appears as 5.00 in the expected lines below.
  model.reply({.text = R"({"video_summary": "A ball drifts over a test pattern.",
    "segments": [{"start_time": 0.0, "end_time": 0.05,
                  "keyframes": [{"time_offset": 0.02, "caption": "stripes"}]},
                 {"start_time": 0.05, "end_time": 0.1,
                  "keyframes": [{"time_offset": 0.07, "caption": "a ball"}]}]})"});
  // A google/ model ID takes GOOGLE_API_KEY, and GOOGLE_GEMINI_BASE_URL points the request at the
  // loopback server instead of the real service.
  const vexo::process::Result r = run_demo({{"VEXO_DEMO_MODEL_ID", "google/gemini-2.5-flash"},
                                            {"GOOGLE_API_KEY", "g-demo"},
                                            {"GOOGLE_GEMINI_BASE_URL", model.url()}});
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(has(r.stdout_text, "  summary: A ball drifts over a test pattern.\n")) << r.stdout_text;
  EXPECT_TRUE(has(r.stdout_text, "[   0.00 -    5.00] stripes\n")) << r.stdout_text;
  EXPECT_TRUE(has(r.stdout_text, "[   5.00 -   10.00] a ball\n")) << r.stdout_text;
  // The caption step sends exactly one request; a second would mean a retry or a split.
  EXPECT_EQ(model.requests().size(), 1u);
}

}  // namespace
