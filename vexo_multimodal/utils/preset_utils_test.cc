#include "vexo_multimodal/utils/preset_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::utils {
namespace {

struct Expected {
  std::string provider;
  std::optional<std::string> path;
  std::string name;
};

void expect_metadata(const vexo::Map& got, const Expected& want, std::string_view input) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : got) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"provider", "path", "name"})) << input;
  EXPECT_EQ(got.at("provider"), vexo::Value(want.provider)) << input;
  EXPECT_EQ(got.at("path"), want.path ? vexo::Value(*want.path) : vexo::Value()) << input;
  EXPECT_EQ(got.at("name"), vexo::Value(want.name)) << input;
}

TEST(ParseModelMetadata, SplitsIntoProviderPathAndName) {
  const struct {
    std::string_view input;
    Expected want;
  } cases[] = {
      // Accepted by the model-id parser, whose reading wins.
      {"openai/gpt-4o", {"openai", std::nullopt, "gpt-4o"}},
      // A split would make this path "ft:gpt-4o" and name "acme".
      {"openai/ft:gpt-4o:acme", {"openai", std::nullopt, "ft:gpt-4o:acme"}},
      {"openai-compatible/http://127.0.0.1:8000/v1/:my-model",
       {"openai-compatible", "http://127.0.0.1:8000/v1", "my-model"}},
      // Rejected by the parser, so split here.
      {"prosa/v2", {"prosa", std::nullopt, "v2"}},
      {"qwen/https://asr.example.com:8443/v1:Qwen/Qwen3-ASR-1.7B",
       {"qwen", "https://asr.example.com:8443/v1", "Qwen/Qwen3-ASR-1.7B"}},
      {"qwen/http://asr.example.com/v1///:m", {"qwen", "http://asr.example.com/v1", "m"}},
      // Only the scheme's colon: the split still happens there.
      {"qwen/https://asr.example.com/v1", {"qwen", "https", "//asr.example.com/v1"}},
      // A known provider the parser refuses a base URL to.
      {"google/https://h.example:1/v1:m", {"google", "https://h.example:1/v1", "m"}},
      {"/v2", {"", std::nullopt, "v2"}},
      {"prosa/", {"prosa", std::nullopt, ""}},
      {" Prosa / v2 ", {" Prosa ", std::nullopt, " v2 "}},
  };
  for (const auto& c : cases) expect_metadata(parse_model_metadata(c.input), c.want, c.input);
}

TEST(ParseModelMetadata, TextWithoutSlashFailsChainedToTheParserError) {
  try {
    parse_model_metadata("v2");
    FAIL() << "expected ValueError";
  } catch (const vexo_core::ValueError& e) {
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), vexo_core::ValueError);
  }
}

}  // namespace
}  // namespace vexo_multimodal::utils
