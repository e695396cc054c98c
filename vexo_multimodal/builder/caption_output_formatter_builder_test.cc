/*
 * Checks that both the enum member and its exact text select each formatter, that two builds
 * return distinct objects, and that near-miss text, null and an integer each raise a ValueError
 * with the exact message.
 */
#include "vexo_multimodal/builder/caption_output_formatter_builder.h"

#include <gtest/gtest.h>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/free_text_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"

namespace vexo_multimodal::builder {
namespace {

using constants::CaptionOutputFormattingStrategy;
namespace mc = modality_converter;

TEST(CaptionOutputFormatterBuilder, BuildsANewFormatterPerStrategy) {
  for (const vexo::Value& s : {vexo::Value("text"), vexo::Value(CaptionOutputFormattingStrategy::TEXT)}) {
    EXPECT_TRUE(std::dynamic_pointer_cast<const mc::FreeTextCaptionOutputFormatter>(
        build_caption_output_formatter(s)));
  }
  for (const vexo::Value& s :
       {vexo::Value("structured"), vexo::Value(CaptionOutputFormattingStrategy::STRUCTURED)}) {
    EXPECT_TRUE(std::dynamic_pointer_cast<const mc::StructuredCaptionOutputFormatter>(
        build_caption_output_formatter(s)));
  }
  // Pointer inequality shows that each call makes a new formatter.
  EXPECT_NE(build_caption_output_formatter("text"), build_caption_output_formatter("text"));
}

TEST(CaptionOutputFormatterBuilder, RefusesEveryOtherValueExactly) {
  // The cases cover wrong case, a leading space kept verbatim, null rendered as "None" and an
  // integer rendered as "2".
  const struct {
    vexo::Value strategy;
    std::string message;
  } cases[] = {{"Text", "Invalid formatting strategy: Text"},
               {"TEXT", "Invalid formatting strategy: TEXT"},
               {" text", "Invalid formatting strategy:  text"},
               {vexo::Value(), "Invalid formatting strategy: None"},
               {2, "Invalid formatting strategy: 2"}};
  for (const auto& c : cases) {
    try {
      build_caption_output_formatter(c.strategy);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << c.message;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      // The error must be a ValueError that is not also a vexo_core::BaseError.
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr) << "a plain ValueError";
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::builder
