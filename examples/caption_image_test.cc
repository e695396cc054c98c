// The caption example as scripts/demo runs it: standard output carries only
// results, so its diagnostics (usage, what to set when no model is
// configured) go to standard error with their exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "examples/example_test_support.h"

namespace {

vexo::process::Result run_example(std::vector<std::string> args,
                                  const examples_testing::Variables& variables = {}) {
  return examples_testing::run_program(CAPTION_IMAGE_PATH, std::move(args),
                                       {"GOOGLE_API_KEY", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                                        "VEXO_DEMO_MODEL_ID", "DEFAULT_IMAGE_CAPTIONING_MODEL_ID"},
                                       variables);
}

TEST(CaptionImageExampleTest, DiagnosticsGoToStandardErrorOnly) {
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> variables;
    int status;
    std::string said;
  } cases[] = {
      {"no model configured", {"--sample"}, {}, 2, "no language model is configured"},
      {"bad usage", {"--mode", "poem", "--sample"}, {}, 2, "usage: caption_image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vexo::process::Result r = run_example(c.args, c.variables);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_NE(r.stderr_text.find(c.said), std::string::npos) << r.stderr_text;
  }
}

}  // namespace
