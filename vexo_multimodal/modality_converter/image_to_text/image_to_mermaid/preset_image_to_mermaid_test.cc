// The Mermaid preset: preset names, the invoker settings it fills in (on a
// copy of the caller's mapping), and the prompts as the model receives them.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/preset_image_to_mermaid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/retry.h"
#include "testing/cloud_fakes.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"

namespace vexo_multimodal::modality_converter::preset_image_to_mermaid {
namespace {

using vexo_multimodal::testing::failure_as;
using vexo_multimodal::testing::thrown;

// A model id other than the default, used where a test needs a non-default provider; the cases
// expect provider openai-compatible and model name m from it.
const char* kLoopbackModel = "openai-compatible/http://127.0.0.1:9/v1:m";

// Resumes searching just past the inserted text, so the replacement is not searched again; used to
// collapse each doubled brace of the template into one.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(PresetImageToMermaidTest, ChecksThePresetNameFirst) {
  // These calls build the default model's invoker, so the test puts a key into the environment for
  // its own scope.
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "test-key"}});
  EXPECT_NO_THROW(get_preset_image_to_mermaid(std::nullopt));
  EXPECT_NO_THROW(get_preset_image_to_mermaid("default"));
  // Names that differ only by case or are empty; each comes with a bad config to show that the
  // name check runs first.
  for (const char* name : {"Default", "other", ""}) {
    // A "config" that is not a mapping would fail too, but the name decides first.
    const std::exception_ptr failure = thrown([&] {
      get_preset_image_to_mermaid(name, vexo::Kwargs{{"config", "not a mapping"}});
    });
    const auto* error = failure_as<vexo_core::ValueError>(failure);
    ASSERT_NE(error, nullptr) << name;
    EXPECT_EQ(error->message(), std::string("Invalid preset name: ") + name);
  }
}

TEST(PresetImageToMermaidTest, FillsModelAndRetryDefaultsOnACopy) {
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "test-key"}});
  // Matches DEFAULT_RETRY_TIMEOUT_SECONDS and DEFAULT_MAX_RETRIES from the header.
  const vexo_core::RetryConfig defaults{.timeout = 300, .max_retries = 3};
  const vexo_core::RetryConfig given{.timeout = 12, .max_retries = 1};
  const struct {
    const char* name;
    std::optional<vexo::Kwargs> kwargs;
    std::string provider, model;
    vexo_core::RetryConfig retry;
    vexo::Map hyperparameters;
  } cases[] = {
      {"absent", std::nullopt, "google", "gemini-2.5-flash", defaults, {}},
      {"empty", vexo::Kwargs{}, "google", "gemini-2.5-flash", defaults, {}},
      {"given model",
       vexo::Kwargs{{"model_id", kLoopbackModel}, {"credentials", "k"}},
       "openai-compatible",
       "m",
       defaults,
       {}},
      {"given retry settings",
       vexo::Kwargs{
           {"config", vexo::Map{{"retry_config", vexo_core::RetryConfig::to_value(given)}}}},
       "google",
       "gemini-2.5-flash",
       given,
       {}},
      {"null retry settings",
       vexo::Kwargs{{"config", vexo::Map{{"retry_config", nullptr}}}},
       "google",
       "gemini-2.5-flash",
       defaults,
       {}},
      {"config without retry settings",
       vexo::Kwargs{
           {"config", vexo::Map{{"default_hyperparameters", vexo::Map{{"temperature", 0}}}}}},
       "google", "gemini-2.5-flash", defaults, vexo::Map{{"temperature", 0}}},
  };
  // Each case covers one path: an absent or empty mapping gets both defaults, a given model or
  // retry setting is kept, a null retry setting counts as missing, and other config keys such as
  // default hyperparameters pass through.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A snapshot taken before the call, compared afterwards to show the function filled in a copy.
    const std::optional<vexo::Kwargs> before = c.kwargs;
    auto [invoker, prompt_builder] = get_preset_image_to_mermaid("default", c.kwargs);
    ASSERT_NE(invoker, nullptr);
    ASSERT_NE(prompt_builder, nullptr);
    EXPECT_EQ(invoker->model_id().provider, c.provider);
    EXPECT_EQ(invoker->model_name(), c.model);
    EXPECT_EQ(invoker->retry_config().timeout, c.retry.timeout);
    EXPECT_EQ(invoker->retry_config().max_retries, c.retry.max_retries);
    EXPECT_EQ(invoker->default_hyperparameters(), c.hyperparameters);
    EXPECT_EQ(c.kwargs, before);  // the caller's mapping is not completed in place
  }
}

TEST(PresetImageToMermaidTest, RefusesConfigThatIsNotAMapping) {
  // A string, a null Value and a number are all refused as config and throw TypeError.
  for (const vexo::Value& config : {vexo::Value("retry"), vexo::Value(), vexo::Value(3)}) {
    const std::exception_ptr failure = thrown([&] {
      get_preset_image_to_mermaid("default",
                                  vexo::Kwargs{{"model_id", kLoopbackModel}, {"config", config}});
    });
    EXPECT_NE(failure_as<vexo_core::TypeError>(failure), nullptr);
  }
}

TEST(PresetImageToMermaidTest, PromptBuilderRendersTheMermaidPrompts) {
  const auto builder = create_default_prompt_builder();
  // An empty key set means the converter sends none of the Mermaid metadata as prompt variables.
  EXPECT_TRUE(builder->prompt_key_set().empty());
  const auto messages = builder->format({});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, vexo_inference::MessageRole::SYSTEM);
  EXPECT_EQ(messages[1].role, vexo_inference::MessageRole::USER);
  EXPECT_EQ(messages[1].text(), "image(s) attached.");

  const std::string system = messages[0].text();
  // The rendered system text must equal the source text with each doubled brace collapsed to one,
  // so the escape is the only change made to the template.
  EXPECT_EQ(system,
            replace_all(replace_all(std::string(DEFAULT_SYSTEM_PROMPT), "{{", "{"), "}}", "}"));
  EXPECT_NE(system.find(R"(A@{ shape: terminal, label: "START"})"), std::string::npos);
  ASSERT_FALSE(system.empty());
  // The leading and trailing newlines of the raw string survive rendering.
  EXPECT_EQ(system.front(), '\n');
  EXPECT_EQ(system.back(), '\n');

  // Six sections in order, each opened and closed on a line of its own.
  std::size_t at = 0;
  // Each search starts at the previous close tag, so the tags must appear in this order and must
  // not overlap.
  for (const char* tag : {"OBJECTIVE", "NODE_SHAPE_DEFINITIONS", "CONNECTORS_LINE", "SYNTAX",
                          "INSTRUCTION", "OUTPUT_FORMAT"}) {
    const std::string open = "\n\n<" + std::string(tag) + ">\n";
    const std::string close = "\n</" + std::string(tag) + ">\n";
    const std::size_t opened = system.find(open, at);
    ASSERT_NE(opened, std::string::npos) << tag;
    at = system.find(close, opened);
    ASSERT_NE(at, std::string::npos) << tag;
  }
  // The 28 shapes, numbered in order: lines "N. `name`: definition".
  const std::size_t begin = system.find("<NODE_SHAPE_DEFINITIONS>");
  // Only lines that start with a digit and contain ". `" count as shape entries; the indented
  // sub-bullets are skipped.
  std::istringstream shapes(system.substr(begin, system.find("</NODE_SHAPE_DEFINITIONS>") - begin));
  int expected = 1;
  for (std::string line; std::getline(shapes, line);) {
    const std::size_t dot = line.find(". `");
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        dot == std::string::npos) {
      continue;
    }
    EXPECT_EQ(line.substr(0, dot), std::to_string(expected)) << line;
    EXPECT_NE(line.find("`: "), std::string::npos) << line;
    ++expected;
  }
  // The counter ends one past the last number seen, so the check confirms exactly 28 shapes
  // numbered 1 to 28.
  EXPECT_EQ(expected - 1, 28);
}

TEST(PresetImageToMermaidTest, PromptBuilderKeywordsPassButTemplatesCannotBeReplaced) {
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "test-key"}});
  auto [invoker, builder] = get_preset_image_to_mermaid(
      "default", std::nullopt, vexo::Kwargs{{"key_defaults", vexo::Map{{"unused", "x"}}}});
  // Builder keywords other than the templates reach the builder, even a default for a key that no
  // template uses.
  EXPECT_EQ(builder->key_defaults(), (vexo::Map{{"unused", "x"}}));

  // Replacing either template gives the key twice to the builder, which throws TypeError.
  for (const char* key : {"system_template", "user_template"}) {
    const std::exception_ptr failure = thrown([&] {
      get_preset_image_to_mermaid("default", std::nullopt, vexo::Kwargs{{key, "mine"}});
    });
    EXPECT_NE(failure_as<vexo_core::TypeError>(failure), nullptr) << key;
  }
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter::preset_image_to_mermaid
