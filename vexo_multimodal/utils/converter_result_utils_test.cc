/*
 * Tests the two views table-style, one row per tag, and checks the exact error messages for
 * unsupported tags and for metadata lacking captions. Results are built by hand from text, tag and
 * metadata. Record metadata is made by validating a field map into a concrete record type and
 * wrapping it as an AnyRecord. Each row gives the expected text representation and either the
 * expected captions or null, where null means the captions view must fail.
 */
#include "vexo_multimodal/utils/converter_result_utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/vexo_core/exceptions.h"
#include "support/records/records_test_util.h"
#include "vexo_multimodal/schema/caption_result.h"
#include "vexo_multimodal/schema/mermaid.h"
#include "vexo_multimodal/schema/ocr_result.h"

namespace vexo_multimodal::utils {
namespace {

using schema::ResultMetadata;
using schema::TextResult;

// Builds record metadata by validating `fields` through R::model_validate and sharing the record
// through an AnyRecord, so tests use real record types with their declared fields.
template <class R>
ResultMetadata record(const vexo::Map& fields) {
  return vexo::records::AnyRecord(std::make_shared<R>(R::model_validate(fields)));
}

TextResult result(std::string text, std::string tag, ResultMetadata metadata) {
  TextResult r;
  r.result = std::move(text);
  r.tag = std::move(tag);
  r.metadata = std::move(metadata);
  return r;
}

TEST(ConverterResultUtilsTest, CaptionTags) {
  EXPECT_TRUE(is_caption_tag("captions"));
  EXPECT_TRUE(is_caption_tag("captioning"));
  // The singular "caption" is not a caption tag; the "video caption" row depends on this to reach
  // the unsupported-tag error.
  EXPECT_FALSE(is_caption_tag("caption"));
}

TEST(ConverterResultUtilsTest, ViewsByTag) {
  const vexo::List captions{"a cat", "a sleeping cat"};
  const ResultMetadata caption_meta = record<schema::CaptionResult>({{"captions", captions}});
  const vexo::Map structured{{"image_type", "chart"}, {"title", "Sales"}};
  struct Case {
    const char* what;
    TextResult result;
    std::optional<std::string_view> route;
    vexo::Value captions;  // null: the captions view fails
    vexo::Value text_repr;
  } cases[] = {
      {"captions",
       result("a cat\na sleeping cat", "captions", caption_meta),
       {},
       captions,
       captions},
      {"captioning", result("x", "captioning", caption_meta), {}, captions, captions},
      {"mermaid with route", result("graph TD", "mermaid", std::nullopt), "organization_chart",
       vexo::List{"Picture of organization_chart"}, "graph TD"},
      {"mermaid empty route", result("graph TD", "mermaid", std::nullopt), "",
       vexo::List{"Picture of diagram"}, "graph TD"},
      {"mermaid no route",
       result("", "mermaid", record<schema::Mermaid>({})),
       {},
       vexo::List{"Picture of diagram"},
       ""},
      {"structured",
       result("{}", "structured_caption",
              record<schema::CaptionResult>({{"captions", structured}})),
       {},
       vexo::List{"Picture of chart"},
       structured},
      {"structured without type",
       result("{}", "structured_caption",
              record<schema::CaptionResult>({{"captions", vexo::Map{}}})),
       {},
       vexo::List{"Picture of other"},
       vexo::Map{}},
      {"structured empty type",
       result("{}", "structured_caption",
              record<schema::CaptionResult>({{"captions", vexo::Map{{"image_type", ""}}}})),
       {},
       vexo::List{"Picture of "},
       vexo::Map{{"image_type", ""}}},
      {"ocr",
       result("INVOICE", "ocr", record<schema::OcrResult>({{"text", "INVOICE"}})),
       {},
       nullptr,
       "INVOICE"},
      {"video caption",
       result("summary", "caption", vexo::Map{{"video_summary", "summary"}}),
       {},
       nullptr,
       "summary"},
  };
  // The text representation is checked for every row, including rows whose captions view must
  // fail, since the two views accept different sets of tags.
  for (const Case& c : cases) {
    EXPECT_EQ(extract_text_repr_from_result(c.result), c.text_repr) << c.what;
    // The row expects the unsupported-tag ValueError; if nothing is thrown, ADD_FAILURE marks the
    // row, and any other exception type escapes and fails the test.
    if (c.captions.is_null()) {
      try {
        extract_captions_from_result(c.result, c.route);
        ADD_FAILURE() << c.what;
      } catch (const vexo_core::ValueError& e) {
        EXPECT_EQ(e.message(),
                  "Unsupported result tag for caption extraction: '" + c.result.tag + "'");
      }
    } else {
      EXPECT_EQ(extract_captions_from_result(c.result, c.route), c.captions) << c.what;
    }
  }
}

// Each metadata kind here lacks a record `captions` field, so both views must fail for a
// "captions" tag with the same message naming that kind.
TEST(ConverterResultUtilsTest, MetadataWithoutCaptions) {
  struct Case {
    ResultMetadata metadata;
    const char* got;
  } cases[] = {
      {std::nullopt, "NoneType"},
      {vexo::Map{{"captions", vexo::List{"a"}}}, "dict"},
      {record<schema::Mermaid>({}), "Mermaid"},
  };
  for (const Case& c : cases) {
    const TextResult r = result("x", "captions", c.metadata);
    const std::string want =
        std::string("Expected metadata with 'captions' attribute for tag 'captions', got ") + c.got;
    // Unary plus turns the two captureless lambdas into plain function pointers, so they share one
    // type and can sit in one initializer list.
    for (auto view : {+[](const TextResult& t) { return extract_captions_from_result(t); },
                      +[](const TextResult& t) { return extract_text_repr_from_result(t); }}) {
      try {
        view(r);
        ADD_FAILURE() << c.got;
      } catch (const vexo_core::ValueError& e) {
        EXPECT_EQ(e.message(), want);
      }
    }
  }
}

}  // namespace
}  // namespace vexo_multimodal::utils
