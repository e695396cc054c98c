// The caption conversion template: EXIF metadata, caption options, the hook
// call, formatting and the merge of the options into the result.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/image_to_caption.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vexo_inference/schema/attachment.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_test_support.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/lm_based_image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/structured_caption_output_formatter.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using exceptions::MediaOperationConfigError;
using exceptions::MediaResultOperationError;
using vexo_multimodal::testing::run;

// A captioner whose hook records its arguments and answers as scripted.
class ScriptedCaptioner : public BaseImageToCaption {
 public:
  // Built without a formatter, so it holds the shared default free-text formatter.
  ScriptedCaptioner() : BaseImageToCaption("ScriptedCaptioner") {}

  // Keeps a copy of every argument the hook received, so each test can check exactly what the
  // template passed on.
  struct Call {
    vexo::Bytes image;
    std::optional<std::string> filename;
    schema::Caption caption_data;
    vexo::Kwargs options;
  };
  // The padded duplicate " a cat " is expected to vanish: the formatted result is "a cat\na dog".
  std::string answer = R"({"captions": ["a cat", " a cat ", "a dog"]})";
  std::exception_ptr failure;
  std::vector<Call> calls;

 protected:
  asio::awaitable<std::string> _get_captions(vexo::Bytes image_binary,
                                             std::optional<std::string> filename,
                                             schema::Caption caption_data,
                                             vexo::Kwargs options) override {
    // Records the call before rethrowing, so a failing hook still counts as called.
    calls.push_back({std::move(image_binary), std::move(filename), caption_data, options});
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

// Passes raw bytes, so the hook sees no filename.
schema::TextResult caption(ScriptedCaptioner& c, const std::string& image, vexo::Kwargs options) {
  return run(c.convert(vexo::Value(vexo::Bytes(image)), std::move(options)));
}

TEST(ImageToCaption, FormatsTheAnswerAndMergesTheRequestOptions) {
  ScriptedCaptioner captioner;
  const std::string jpeg = vexo_multimodal::testing::jpeg_with_gps();
  // An opaque object value; the hook must receive it equal to the original.
  const vexo::Value emitter = vexo::Value::object(std::make_shared<int>(7), "Emitter");
  const auto r = caption(
      captioner, jpeg,
      {{"language", "English"},
       {"number_of_captions", 2},
       {"text_one_liner", "Harbour"},
       {"multimodal_context", vexo::List{vexo::Bytes(vexo_multimodal::testing::make_image(4, 4, ".png"))}},
       {"image_metadata", vexo::Map{{"ignored", true}}},
       {"event_emitter", emitter},
       {"anything_else", 1}});

  EXPECT_EQ(r.tag, "captions");
  EXPECT_EQ(r.result, "a cat\na dog");
  ASSERT_EQ(captioner.calls.size(), 1u);
  const auto& call = captioner.calls[0];
  EXPECT_EQ(call.image.data, jpeg);
  EXPECT_FALSE(call.filename.has_value());
  // The GPS position reaches the hook inside caption_data, not as an option; the check on
  // "media_metadata" below confirms this.
  const vexo::Map& gps = call.caption_data.media_metadata;
  ASSERT_TRUE(gps.contains("latitude") && gps.contains("longitude"));
  EXPECT_NEAR(gps.at("latitude").as_float(), 51.51, 1e-9);
  EXPECT_NEAR(gps.at("longitude").as_float(), -0.12, 1e-9);
  EXPECT_EQ(call.caption_data.multimodal_context.size(), 1u);
  // Every caller option reaches the hook unchanged, the ignored ones too.
  EXPECT_EQ(call.options.at("event_emitter"), emitter);
  EXPECT_EQ(call.options.at("anything_else"), vexo::Value(1));
  EXPECT_FALSE(call.options.contains("media_metadata"));

  const auto meta = r.metadata_as<schema::CaptionResult>();
  ASSERT_TRUE(meta);
  EXPECT_EQ(std::get<std::vector<std::string>>(meta->captions),
            (std::vector<std::string>{"a cat", "a dog"}));
  EXPECT_EQ(meta->language, "English");
  EXPECT_EQ(meta->number_of_captions, 2);
  EXPECT_EQ(meta->text_one_liner, "Harbour");
  EXPECT_EQ(meta->media_metadata, gps);
  EXPECT_TRUE(meta->multimodal_context.empty());
}

TEST(ImageToCaption, FalseUseMetadataLeavesTheExifUnread) {
  const std::string jpeg = vexo_multimodal::testing::jpeg_with_gps();
  // Each of false, 0, null and "" counts as false, so every one skips the EXIF read while the
  // option itself still reaches the hook.
  for (const vexo::Value& off : {vexo::Value(false), vexo::Value(0), vexo::Value(), vexo::Value("")}) {
    ScriptedCaptioner captioner;
    const auto r = caption(captioner, jpeg, {{"use_metadata", off}});
    EXPECT_TRUE(captioner.calls.at(0).caption_data.media_metadata.empty()) << vexo::repr(off);
    EXPECT_TRUE(r.metadata_as<schema::CaptionResult>()->media_metadata.empty());
    EXPECT_EQ(captioner.calls.at(0).options.at("use_metadata"), off);
  }
  ScriptedCaptioner plain;
  // A generated PNG without EXIF yields empty metadata even with the default reading on.
  caption(plain, vexo_multimodal::testing::make_image(8, 8, ".png"), {});
  EXPECT_TRUE(plain.calls.at(0).caption_data.media_metadata.empty());
}

TEST(ImageToCaption, RefusesCaptionOptionsBeforeTheModelCall) {
  const struct {
    vexo::Kwargs options;
    std::string parameter;
    std::string cause_type;
  } cases[] = {
      {{{"number_of_captions", 0}}, "valid value(s) for number_of_captions", "ValidationError"},
      {{{"number_of_captions", 0}, {"language", 5}},
       "valid value(s) for language, number_of_captions", "ValidationError"},
      {{{"media_metadata", vexo::Map{}}}, "valid caption options", "TypeError"},
      {{{"multimodal_context", vexo::List{3.5}}}, "valid multimodal_context items", "TypeError"},
      {{{"multimodal_context", "not a list"}}, "valid multimodal_context items", "TypeError"},
  };
  for (const auto& c : cases) {
    ScriptedCaptioner captioner;
    try {
      caption(captioner, vexo_multimodal::testing::make_image(8, 8, ".png"), c.options);
      ADD_FAILURE() << c.parameter;
    } catch (const MediaOperationConfigError& e) {
      // Every refusal comes from the configure stage and keeps its original cause type.
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("configure"));
      EXPECT_EQ(vexo_core::exception_type_name(e.cause()), c.cause_type) << c.parameter;
      EXPECT_EQ(std::string(e.what()).rfind("Image caption generation requires " + c.parameter, 0),
                0u)
          << e.what();
    }
    EXPECT_TRUE(captioner.calls.empty());
  }
  ScriptedCaptioner captioner;
  try {
    caption(captioner, vexo_multimodal::testing::make_image(8, 8, ".png"),
            {{"number_of_captions", 0}});
  } catch (const MediaOperationConfigError& e) {
    // The full message is the component, " requires ", the parameter, a full stop and the next
    // step.
    EXPECT_STREQ(e.what(),
                 "Image caption generation requires valid value(s) for number_of_captions. Correct "
                 "the listed Caption fields using their declared types, then retry the caption "
                 "request.");
  }
}

TEST(ImageToCaption, FormatterFailuresComeAfterTheModelCall) {
  const std::string png = vexo_multimodal::testing::make_image(8, 8, ".png");
  {
    ScriptedCaptioner captioner;
    // The free-text formatter itself rejects this key; the template passes that config error on
    // after the hook has already run.
    EXPECT_THROW(caption(captioner, png, {{"formatter_kwargs", vexo::Map{{"language", "en"}}}}),
                 MediaOperationConfigError);
    EXPECT_EQ(captioner.calls.size(), 1u);
  }
  {
    ScriptedCaptioner captioner;
    EXPECT_THROW(caption(captioner, png, {{"formatter_kwargs", vexo::List{}}}), vexo_core::TypeError);
    EXPECT_EQ(captioner.calls.size(), 1u);
  }
  // Both an empty captions list and a list of blanks format to blank text.
  for (const std::string blank : {R"({"captions": []})", R"({"captions": [" ", ""]})"}) {
    ScriptedCaptioner captioner;
    captioner.answer = blank;
    try {
      caption(captioner, png, {});
      ADD_FAILURE() << blank;
    } catch (const MediaResultOperationError& e) {
      EXPECT_STREQ(e.what(),
                   "The image caption formatting result is missing or has an unexpected format. "
                   "The formatter produced no usable caption text. Check the LM response for "
                   "non-empty captions and verify the formatter's caption field settings.");
      EXPECT_EQ(vexo_core::exception_message(e.cause()),
                "The caption formatter produced no usable caption text from the LM response.");
      EXPECT_EQ(e.debug_info.at("component"), vexo::Value("image caption formatter"));
    }
  }
  // A failure of the hook passes as the very same object.
  ScriptedCaptioner captioner;
  // The check below compares addresses, so the caught exception must be the very object thrown by
  // the hook.
  captioner.failure = std::make_exception_ptr(vexo_core::RuntimeError("model down"));
  try {
    caption(captioner, png, {});
    FAIL();
  } catch (const vexo_core::RuntimeError& e) {
    EXPECT_EQ(&e, vexo_core::std_exception(captioner.failure));
  }
}

TEST(ImageToCaption, ReadsTheFormatterAnewAndSharesTheDefault) {
  ScriptedCaptioner first, second;
  // Both captioners share the default pointer, which differs from the LM-based captioner's
  // default.
  EXPECT_EQ(first.formatter, second.formatter);
  EXPECT_EQ(first.formatter, image_to_caption::DEFAULT_FORMATTER());
  EXPECT_NE(lm_based_image_to_caption::DEFAULT_FORMATTER(), image_to_caption::DEFAULT_FORMATTER());

  // Reassigning the member takes effect on the next conversion. The structured formatter parses
  // the YAML answer into the captions mapping.
  first.formatter = std::make_shared<StructuredCaptionOutputFormatter>();
  first.answer = "title: Pump\nstate: ok\n";
  const auto r = caption(first, vexo_multimodal::testing::make_image(8, 8, ".png"),
                         {{"language", "English"}});
  EXPECT_EQ(r.tag, "structured_caption");
  EXPECT_EQ(r.result, first.answer);
  const auto meta = r.metadata_as<schema::CaptionResult>();
  EXPECT_EQ(std::get<vexo::Map>(meta->captions),
            (vexo::Map{{"title", "Pump"}, {"state", "ok"}}));
  EXPECT_EQ(meta->language, "English");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
