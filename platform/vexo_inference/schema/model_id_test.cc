#include "platform/vexo_inference/schema/model_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/vexo_core/exceptions.h"

namespace vexo_inference {
namespace {

TEST(ModelId, ParsesBothFormsAndWritesThemBack) {
  const struct {
    std::string_view text;
    std::string provider;
    std::optional<std::string> path;
    std::string name;
    std::string_view written;
  } cases[] = {
      {"openai/gpt-4o", "openai", std::nullopt, "gpt-4o", "openai/gpt-4o"},
      {"google/models/gemini:pro", "google", std::nullopt, "models/gemini:pro",
       "google/models/gemini:pro"},
      {"openai-compatible/http://127.0.0.1:8000/v1//:org/model", "openai-compatible",
       "http://127.0.0.1:8000/v1", "org/model",
       "openai-compatible/http://127.0.0.1:8000/v1:org/model"},
      {"litellm/https://proxy.example/v1:gpt", "litellm", "https://proxy.example/v1", "gpt",
       "litellm/https://proxy.example/v1:gpt"},
  };
  for (const auto& c : cases) {
    const auto id = ModelId::from_string(c.text);
    EXPECT_EQ(id, ModelId::model_construct(c.provider, c.path, c.name)) << c.text;
    EXPECT_EQ(id.to_string(), c.written) << c.text;
  }
}

TEST(ModelId, RejectsMalformedTextWithoutRepeatingIt) {
  for (std::string_view text : {
           "gpt-4o",                                     // no provider
           "prosa/v2",                                   // unknown provider
           "OpenAI/gpt-4o",                              // providers are lower case
           "openai/",                                    // empty model name
           "openai-compatible/https://h.example/v1",     // only the scheme's colon
           "openai-compatible/http://:m",                // no host
           "google/https://user:s3cret@h.example/v1:m",  // no custom endpoint
       }) {
    try {
      ModelId::from_string(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vexo_inference
