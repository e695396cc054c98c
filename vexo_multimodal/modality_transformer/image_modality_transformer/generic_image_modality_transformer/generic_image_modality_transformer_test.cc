/*
 * Tests GenericImageModalityTransformer in three areas: building from a default or given
 * configuration, refusing bad configurations before anything is built, and wrapping the
 * converter's text result by its tag. The log capture on the module logger checks that only the
 * default path logs. RecordingConverter records each call's source and options and answers with a
 * fixed result, which shows the source reaching the converter unchanged and the query merged into
 * the options.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/cloud_fakes.h"
#include "testing/log_capture.h"
#include "testing/run_awaitable.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_mermaid/lm_based_image_to_mermaid.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/transformer_test_support.h"

namespace vexo_multimodal::modality_transformer {
namespace {

using namespace vexo_multimodal::constants;
using testing::caption_result;
using testing::RecordingConverter;
using testing::text_result;

ConverterConfig config_of(const vexo::Map& fields) { return ConverterConfig::model_validate(fields); }

std::shared_ptr<vexo_core::Logger> module_logger() {
  return vexo_core::LoggerManager().get_logger(
      generic_image_modality_transformer::detail::LOGGER_NAME);
}

TEST(GenericImageModalityTransformerTest, FromConfigBuildsTheOneConfiguredConverter) {
  // A test API key is set and the default captioning model variable is given as null, so the
  // default preset is built from the environment the test controls.
  vexo::testing::ScopedEnv env({{"GOOGLE_API_KEY", "g-test"},
                                {"DEFAULT_IMAGE_CAPTIONING_MODEL_ID", nullptr}});
  vexo_testing::ScopedLogCapture capture(module_logger());
  auto by_default = GenericImageModalityTransformer::from_config();
  EXPECT_TRUE(std::dynamic_pointer_cast<modality_converter::LMBasedImageToCaption>(by_default->converter));
  EXPECT_EQ(capture.handler().messages(),
            std::vector<std::string>{"Converter config is not defined, will use default config"});

  // One entry under any key: only its value counts.
  ConverterConfigMap mermaid_under_captioning;
  // The key says captioning while the value describes mermaid, and the Mermaid converter is built,
  // which shows that only the value is read.
  mermaid_under_captioning.set("captioning", config_of({{"task_type", "mermaid"},
                                                        {"approach_type", "lm_based"},
                                                        {"preset", "default"}}));
  auto built = GenericImageModalityTransformer::from_config(mermaid_under_captioning);
  EXPECT_TRUE(std::dynamic_pointer_cast<modality_converter::LMBasedImageToMermaid>(built->converter));
  // The count stays at one, so a given configuration adds no log message.
  EXPECT_EQ(capture.handler().messages().size(), 1u) << "a given configuration logs nothing";

  const auto defaults = generic_image_modality_transformer::get_default_converter_config();
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(defaults.begin()->first, "captioning");
  // Fields left as none are excluded, so the dump holds exactly these five keys.
  EXPECT_EQ(defaults.begin()->second.model_dump({.exclude_none = true}),
            (vexo::Map{{"source_modality", "image"},
                       {"target_modality", "text"},
                       {"task_type", "captioning"},
                       {"approach_type", "lm_based"},
                       {"preset", "default"}}));
}

TEST(GenericImageModalityTransformerTest, FromConfigRefusesBeforeBuilding) {
  ConverterConfigMap two;
  two.set("a", config_of({{"task_type", "captioning"}}));
  two.set("b", config_of({{"task_type", "captioning"}}));
  ConverterConfigMap audio;
  audio.set("captioning", config_of({{"source_modality", "audio"}, {"task_type", "transcript"}}));
  struct Case {
    ConverterConfigMap config;
    const char* message;
  } cases[] = {
      {ConverterConfigMap{}, "GenericImageModalityTransformer only supports one converter"},
      {two, "GenericImageModalityTransformer only supports one converter"},
      {audio, "GenericImageModalityTransformer only supports image converters"},
  };
  vexo_testing::ScopedLogCapture capture(module_logger());
  for (const Case& c : cases) {
    try {
      GenericImageModalityTransformer::from_config(c.config);
      ADD_FAILURE() << c.message;
    } catch (const vexo_core::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
      // The error must be a plain ValueError, not one deriving from BaseError.
      EXPECT_EQ(dynamic_cast<const vexo_core::BaseError*>(&e), nullptr) << "a plain error";
    }
  }
  // Nothing is logged, because each mapping was given and the checks fail before the builder runs.
  EXPECT_TRUE(capture.handler().messages().empty());
}

TEST(GenericImageModalityTransformerTest, WrapsTheConverterResultByItsTag) {
  auto structured = std::make_shared<schema::CaptionResult>(
      schema::CaptionResult::model_validate({{"captions", vexo::Map{{"title", "Sales"}}}}));
  struct Case {
    const char* what;
    schema::TextResult answer;
    vexo::Value captions;
    vexo::Value text_repr;
  } cases[] = {
      {"captions", caption_result({"a cat", "a sleeping cat"}), vexo::List{"a cat", "a sleeping cat"},
       vexo::List{"a cat", "a sleeping cat"}},
      {"structured without image_type",
       text_result("title: Sales", "structured_caption", vexo::records::AnyRecord(structured)),
       vexo::List{"Picture of other"}, vexo::Map{{"title", "Sales"}}},
      {"mermaid", text_result("graph TD; A-->B", "mermaid"), vexo::List{"Picture of diagram"},
       "graph TD; A-->B"},
  };
  for (const Case& c : cases) {
    auto converter = std::make_shared<RecordingConverter>(c.answer);
    GenericImageModalityTransformer t(converter);
    // The source is a path string and the query is left empty, so the options should show a null
    // query next to "language".
    const TransformResult r = vexo::testing::run(t.transform("/images/cat.png", {}, {{"language", "en"}}));
    EXPECT_EQ(r.route, "") << c.what;
    EXPECT_EQ(r.tag, c.answer.tag) << c.what;
    EXPECT_EQ(std::get<std::string>(r.result), c.answer.result) << c.what;
    EXPECT_EQ(r.get("captions"), c.captions) << c.what;
    EXPECT_EQ(r.get("text_repr"), c.text_repr) << c.what;
    EXPECT_EQ(r.metadata.has_value(), c.answer.metadata.has_value()) << c.what;
    ASSERT_EQ(converter->calls.size(), 1u);
    EXPECT_EQ(converter->calls[0].source, vexo::Value("/images/cat.png")) << "the source, unchanged";
    EXPECT_EQ(converter->calls[0].options, (vexo::Kwargs{{"query", nullptr}, {"language", "en"}}));
  }
}

// The converter is still called once; the unsupported "ocr" tag fails only when its result is
// wrapped.
TEST(GenericImageModalityTransformerTest, AnUnsupportedTagFailsAfterTheConversion) {
  auto converter = std::make_shared<RecordingConverter>(text_result("TEXT", "ocr"));
  GenericImageModalityTransformer t(converter);
  try {
    vexo::testing::run(t.transform(vexo::Bytes("img"), "read it"));
    FAIL();
  } catch (const vexo_core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported result tag for caption extraction: 'ocr'");
  }
  ASSERT_EQ(converter->calls.size(), 1u);
  // A given query is forwarded under the "query" key.
  EXPECT_EQ(converter->calls[0].options.at("query"), vexo::Value("read it"));
}

}  // namespace
}  // namespace vexo_multimodal::modality_transformer
