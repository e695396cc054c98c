/*
 * Unit tests of build_modality_transformer's lookup errors, its log line and its generic path,
 * with the builder's logger captured. The first test passes three unregistered combinations, each
 * failing at a different registry level. It checks the exact ValueError text and that every call
 * still logged its summary line first. The second test checks that the generic type ignores a
 * router configuration and extra keywords. It warns only about the router, naming the type by
 * member or by quoted text.
 */
#include "vexo_multimodal/builder/modality_transformer_builder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

namespace vexo_multimodal::builder {
namespace {

using modality_transformer::ConverterConfig;
using modality_transformer::GenericImageModalityTransformer;

// This is the logger the builder writes to, so a capture attached here receives its lines.
std::shared_ptr<vexo_core::Logger> builder_logger() {
  return vexo_core::LoggerManager().get_logger(detail::LOGGER_NAME_TRANSFORMER_BUILDER);
}

// One converter named mermaid. It logs as ['mermaid'], and the generic transformer builds an
// LMBasedImageToMermaid from it.
ConverterConfigMap mermaid_config() {
  ConverterConfigMap config;
  config.set("mermaid", ConverterConfig::model_validate(
                            {{"task_type", "mermaid"}, {"approach_type", "lm_based"}, {"preset", "default"}}));
  return config;
}

TEST(ModalityTransformerBuilderTest, RefusesUnregisteredCombinationsAfterTheLogLine) {
  struct Case {
    // Cases mix members and texts, since both resolve the same way.
    EnumArgument source, target, type;
    const char* message;
  } cases[] = {
      {Modality::AUDIO, Modality::TEXT, ModalityTransformerType::STANDARD,
       "Unsupported source modality: audio. Supported: [<Modality.IMAGE: 'image'>]"},
      {"image", Modality::AUDIO, "standard",
       "Cannot convert image \u2192 audio. Supported targets: [<Modality.TEXT: 'text'>]"},
      {Modality::IMAGE, "text", "fancy",
       "Unsupported strategy 'fancy' for image \u2192 text. Available: "
       "[<ModalityTransformerType.STANDARD: 'standard'>, "
       "<ModalityTransformerType.GENERIC: 'generic'>]"},
  };
  vexo_testing::ScopedLogCapture capture(builder_logger());
  for (const Case& c : cases) {
    try {
      // An empty RouterConfig logs with preset multimodal, as the expected line shows.
      build_modality_transformer(c.source, c.target, c.type, RouterConfig::model_validate(vexo::Map{}),
                                 mermaid_config());
      // Reached only if no exception was thrown.
      ADD_FAILURE() << c.message;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
      // The error must not be derived from vexo_core::BaseError.
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr) << "a plain error";
    }
  }
  // Names and summaries only: the router preset and the converter names.
  const std::string line =
      "Building modality transformer with router config: multimodal and converter config: "
      "['mermaid']";
  // Three identical lines, because the log line comes before each failing lookup.
  EXPECT_EQ(capture.handler().messages(), std::vector<std::string>(3, line));
}

TEST(ModalityTransformerBuilderTest, TheGenericTypeBuildsFromTheConverterConfigAlone) {
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "g-test"}});
  vexo_testing::ScopedLogCapture capture(builder_logger());
  struct Case {
    EnumArgument type;
    bool with_router;
    const char* warning;  // null: none
  } cases[] = {
      {ModalityTransformerType::GENERIC, true,
       "router_config is not supported for "
       "transformer_type=<ModalityTransformerType.GENERIC: 'generic'> and will be ignored."},
      {"generic", true,
       "router_config is not supported for transformer_type='generic' and will be ignored."},
      {"generic", false, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that warnings from earlier cases are not counted.
    capture.handler().clear();
    std::optional<RouterConfig> router;
    // A configuration the router builder would refuse, had it been read.
    if (c.with_router) router = RouterConfig::model_validate({{"preset", "domain_specific"}, {"model_id", ""}});
    TransformerPtr built = build_modality_transformer("image", "text", c.type, router, mermaid_config(),
                                                      {{"unused", 1}});
    auto generic = std::dynamic_pointer_cast<GenericImageModalityTransformer>(built);
    ASSERT_TRUE(generic);
    // The converter was built from the mermaid configuration, even though the router configuration
    // was ignored.
    EXPECT_TRUE(std::dynamic_pointer_cast<modality_converter::LMBasedImageToMermaid>(generic->converter));
    std::vector<std::string> warnings;
    for (const auto& record : capture.handler().records())
      if (record.level == vexo_core::WARNING) warnings.push_back(record.getMessage());
    EXPECT_EQ(warnings, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vexo_multimodal::builder
