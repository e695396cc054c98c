#include "vexo_multimodal/utils/image_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/utils/image_codec.h"
#include "vexo_multimodal/utils/inspection_test_fixtures.h"

namespace {

using namespace vexo_multimodal::utils;
using vexo_multimodal::testing::decoded_size;
using vexo_multimodal::testing::loader_of;
using vexo_multimodal::testing::make_image;

std::shared_ptr<vexo_core::Logger> module_logger() {
  return vexo_core::LoggerManager().get_logger("vexo_multimodal.utils.image_utils");
}

TEST(ResizeImageTest, CoverScalingAndExactSizes) {
  struct Case {
    int width, height, target_width, target_height;
    bool preserve;
    int out_width, out_height;
  } cases[] = {
      {64, 128, 128, 128, true, 128, 256},
      {64, 128, 128, 128, false, 128, 128},
      {1000, 500, 128, 128, true, 256, 128},  // cover scaling also shrinks
      {11, 11, 100, 100, true, 101, 101},     // 100 / 11 * 11 lands above 100
      {128, 128, 128, 128, true, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const vexo::Bytes out = resize_image(vexo::Bytes(make_image(c.width, c.height, ".png")),
                                         c.target_width, c.target_height, c.preserve);
    EXPECT_EQ(decoded_size(out.data), std::make_pair(c.out_width, c.out_height));
  }
}

TEST(ResizeImageTest, KeepsTheFormatOrFallsBackToJpeg) {
  for (const char* suffix : {".png", ".gif", ".webp", ".jpg"}) {
    SCOPED_TRACE(suffix);
    const std::string input = make_image(20, 10, suffix);
    const vexo::Bytes out = resize_image(vexo::Bytes(input), 40, 40);
    EXPECT_EQ(loader_of(out.data), loader_of(input));
  }
  // An image that reports no format is written as JPEG.
  const std::uint8_t rgb[12] = {};
  const vexo::Bytes out =
      detail::_resize_decoded_image(image_codec::Image::from_rgb(rgb, 2, 2), 4, 4, true);
  EXPECT_EQ(loader_of(out.data), "jpegload_buffer");
}

TEST(ResizeImageTest, RefusesBadInputAndHugeOutputs) {
  EXPECT_THROW(resize_image(vexo::Bytes(std::string("not an image")), 10, 10),
               image_codec::ImageCodecError);
  const vexo::Bytes png(make_image(10, 10, ".png"));
  EXPECT_THROW(resize_image(png, 0, 0), image_codec::ImageCodecError);
  // Above 100 megapixels, checked before any pixel is allocated.
  EXPECT_THROW(resize_image(png, 10001, 10000), vexo_core::ValueError);
  EXPECT_THROW(resize_image(png, 20000, 20000, false), vexo_core::ValueError);
}

TEST(ResizeAttachmentTest, EnlargesOnlySmallImages) {
  struct Case {
    int width, height;
    bool preserve;
    int out_width, out_height;
  } cases[] = {
      {100, 300, true, 128, 384},
      {100, 300, false, 128, 128},  // the long side shrinks
      {200, 100, true, 256, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    vexo::Map metadata{{"source", "camera"}};
    auto input = vexo_inference::Attachment::from_bytes(
        vexo::Bytes(make_image(c.width, c.height, ".png")), "photo.png", metadata);
    vexo_testing::ScopedLogCapture capture(module_logger());
    auto out = resize_attachment(input, 128, 128, c.preserve);
    ASSERT_NE(out, input);
    EXPECT_EQ(decoded_size(out->data.data), std::make_pair(c.out_width, c.out_height));
    EXPECT_EQ(out->filename, "photo.png");
    EXPECT_EQ(out->metadata, metadata);
    EXPECT_EQ(out->mime_type, "image/png");
    EXPECT_EQ(capture.handler().lines(),
              std::vector<std::string>{"WARNING:vexo_multimodal.utils.image_utils:Image too small (" +
                                       std::to_string(c.width) + "x" + std::to_string(c.height) +
                                       "), resizing to at least 128x128."});
  }
  auto large = vexo_inference::Attachment::from_bytes(vexo::Bytes(make_image(128, 128, ".png")));
  vexo_testing::ScopedLogCapture capture(module_logger());
  EXPECT_EQ(resize_attachment(large, 128, 128), large);
  EXPECT_TRUE(capture.handler().lines().empty());
}

TEST(StructuredCaptionTest, ReadsBareAndFencedMappings) {
  const vexo::Map title{{"title", "Cat"}};
  struct Case {
    const char* name;
    std::string text;
    vexo::Map expected;
  } cases[] = {
      {"yaml fence", "```yaml\ntitle: Cat\n```", title},
      {"bare json", R"({"title": "Cat"})", title},
      {"json fence", "```json\n{\"title\": \"Cat\"}\n```", title},
      {"json fence, same line", "```json{\"title\": \"Cat\"}```", title},
      {"unlabelled fence", "```\ntitle: Cat\n```", title},
      {"CR LF line ends", "```yaml\r\ntitle: Cat\r\n```", title},
      {"lone CR line ends", "```yaml\rtitle: Cat\rcolour: grey\r```", {{"title", "Cat"}, {"colour", "grey"}}},
      {"prose around, first block only",
       "Here it is:\n```yaml\ntitle: Cat\n```\nand\n```yaml\ntitle: Dog\n```", title},
      {"jsonc keeps its c", "```jsonc\n  title: Cat\n```", {}},
      {"upper-case label is body", "```YAML\ntitle: Cat\n```", {}},
      {"four backticks", "````\ntitle: Cat\n```", {}},
      {"no closing fence", "```yaml title: Cat", {}},
      {"empty fence", "``````", {}},
      {"empty text", "", {}},
      {"blank text", "  \n ", {}},
      {"plain words", "A cat sleeps on a mat.", {}},
      {"words with a colon", "Caption: a cat sleeps.", {{"Caption", "a cat sleeps."}}},
      {"top-level list", "- a\n- b", {}},
      {"yaml 1.1 scalars", "a: yes\nb: 0x10\nc: '007'\nd: ~\ne: 1.5", {{"a", true}, {"b", 16},
                                                                        {"c", "007"},
                                                                        {"d", nullptr},
                                                                        {"e", 1.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_into_structured_caption(c.text), c.expected)
        << vexo::repr(vexo::Value(convert_into_structured_caption(c.text)));
  }
}

TEST(StructuredCaptionTest, FenceBodyFollowsTheAnswerFormat) {
  struct Case {
    std::string text;
    std::string body;
  } cases[] = {
      {"```jsonc\n{}\n```", "c\n{}"},
      {"````yaml\nx: 1\n```", "`yaml\nx: 1"},
      {"```YAML\nx: 1\n```", "YAML\nx: 1"},
      {"```yaml\r\nx: 1\r\n```", "\r\nx: 1\r"},
      {"```yaml x: 1", "```yaml x: 1"},
      {"a ```\n\n``` b ```c```", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detail::structured_caption_body(c.text), c.body);
  }
}

TEST(StructuredCaptionTest, MalformedYamlLogsOneErrorAndGivesNothing) {
  const std::string billion_laughs =
      "a: &a [x, x, x, x, x, x, x, x, x, x]\n"
      "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
      "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
      "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "g: [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n";
  for (const std::string& text : {std::string("title: [unclosed"), billion_laughs}) {
    vexo_testing::ScopedLogCapture capture(module_logger());
    EXPECT_TRUE(convert_into_structured_caption(text).empty());
    const auto lines = capture.handler().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR:vexo_multimodal.utils.image_utils:Failed to convert "
                             "structured text to dictionary: ",
                             0),
              0u)
        << lines[0];
  }
}

}  // namespace
