// Image captioning end to end: LMBasedImageToCaption::from_preset with real
// invokers against a loopback OpenAI-compatible and a loopback Gemini fake,
// images given as a path, bytes, base64 text or a loopback URL, and the
// failures of the source, the request and the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vexo_inference/exceptions.h"
#include "testing/cloud_fakes.h"
#include "testing/http_server.h"
#include "vexo_multimodal/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/caption_test_support.h"
#include "vexo_multimodal/schema/caption_result.h"

namespace vexo_multimodal::modality_converter {
namespace {

using namespace vexo_multimodal::exceptions;
using vexo_multimodal::testing::FakeModelServer;
using vexo_multimodal::testing::FakeReply;
using vexo_multimodal::testing::ProviderCase;
using vexo_multimodal::testing::run;

// Two distinct captions; the default formatter joins them with a newline into "A harbour at
// dusk\nBoats in a harbour".
constexpr const char* kCaptions = R"({"captions": ["A harbour at dusk", "Boats in a harbour"]})";

// Every test runs once per provider case, against either the OpenAI-compatible or the Gemini fake.
class CaptionE2ETest : public ::testing::TestWithParam<ProviderCase> {
 protected:
  // Members initialize in declaration order, so jpeg_ exists before images_ starts serving it.
  // harbour_ is written in the body, where dir_ is already set up.
  CaptionE2ETest()
      : jpeg_(vexo_multimodal::testing::jpeg_with_gps()),
        context_png_(vexo_multimodal::testing::make_image(6, 6, ".png")),
        images_([this](httplib::Server& s) {
          // Serves the GPS JPEG. The "gone" route answers 404, which the source tests expect to
          // become MediaSourceNotFoundError.
          s.Get("/photos/cat.jpg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(jpeg_, "image/jpeg");
          });
          s.Get("/photos/gone.jpg",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        }) {
    harbour_ = dir_.write("harbour.jpg", jpeg_);
  }

  // Builds a captioner aimed at the fixture's own fake model, with the "config" map's retry_config
  // replaced by fast_retry(timeout).
  std::shared_ptr<LMBasedImageToCaption> captioner(const std::string& preset = "default",
                                                   double timeout = 5) {
    vexo::Kwargs kwargs = GetParam().kwargs(model_.url());
    kwargs.at("config").as_map().set("retry_config",
                                     vexo_multimodal::testing::fast_retry(timeout));
    return LMBasedImageToCaption::from_preset(preset, kwargs);
  }

  // The one request the fake received.
  vexo_multimodal::testing::ModelRequest only_request() {
    // Uses EXPECT rather than ASSERT and returns an empty request when nothing arrived, so the
    // caller's later checks still run.
    const auto seen = model_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? vexo_multimodal::testing::ModelRequest{} : seen[0];
  }

  vexo::testing::TempDir dir_;
  std::string harbour_;
  std::string jpeg_;
  std::string context_png_;
  FakeModelServer model_;
  vexo::testing::HttpServer images_;
};

// Bytes and base64 sources carry no name, so the prompt shows "no_image_filename"; a path or URL
// shows its last component.
TEST_P(CaptionE2ETest, CaptionsImagesFromEverySourceKind) {
  const struct {
    std::string label;
    vexo::Value source;
    std::string filename;  // as the prompt shows it
  } sources[] = {
      {"path", vexo::Value(harbour_), "harbour.jpg"},
      {"bytes", vexo::Value(vexo::Bytes(jpeg_)), "no_image_filename"},
      {"base64", vexo::Value(vexo_multimodal::testing::base64_encode(jpeg_)), "no_image_filename"},
      {"url", vexo::Value(images_.base_url() + "/photos/cat.jpg"), "cat.jpg"},
  };
  for (const auto& s : sources) {
    // Each source gets a fresh server and captioner, so the request count and request content
    // belong to that source alone.
    FakeModelServer model;
    model.reply({.text = kCaptions});
    vexo::Kwargs kwargs = GetParam().kwargs(model.url());
    const auto c = LMBasedImageToCaption::from_preset("default", kwargs);
    const schema::TextResult r = run(c->convert(
        s.source, {{"language", "English"},
                   {"number_of_captions", 2},
                   {"text_one_liner", "Evening harbour"},
                   {"multimodal_context", vexo::List{vexo::Bytes(context_png_), "a tide table"}}}));

    EXPECT_EQ(r.tag, "captions") << s.label;
    EXPECT_EQ(r.result, "A harbour at dusk\nBoats in a harbour") << s.label;
    const auto meta = r.metadata_as<schema::CaptionResult>();
    ASSERT_TRUE(meta) << s.label;
    EXPECT_EQ(meta->language, "English");
    EXPECT_EQ(meta->number_of_captions, 2);
    // The EXIF latitude 51°30'36" gives 51 + 30/60 + 36/3600 = 51.51; the western longitude
    // 0°7'12" gives -(7/60 + 12/3600) = -0.12.
    EXPECT_NEAR(meta->media_metadata.at("latitude").as_float(), 51.51, 1e-9) << s.label;
    // The context was sent to the model but is excluded from the result metadata.
    EXPECT_TRUE(meta->multimodal_context.empty());

    const auto seen = model.requests();
    ASSERT_EQ(seen.size(), 1u) << s.label;
    const auto& request = seen[0];
    EXPECT_EQ(request.model, GetParam().model);
    EXPECT_NE(request.system.find("Create 2 captions in English."), std::string::npos);
    EXPECT_NE(request.user_text.find("Title: Evening harbour"), std::string::npos);
    EXPECT_NE(request.user_text.find("Main Image Filename: " + s.filename + "\n"),
              std::string::npos)
        << s.label << ": " << request.user_text;
    EXPECT_NE(request.user_text.find("Metadata: {'latitude': 51.51, 'longitude': -0.12}"),
              std::string::npos)
        << request.user_text;
    // Two media parts are expected: the main image first, then the PNG context item. The text
    // context item is sent after the media.
    ASSERT_EQ(request.media.size(), 2u) << s.label;
    EXPECT_EQ(request.media[0].mime_type, "image/jpeg");
    EXPECT_EQ(request.media[0].data, jpeg_) << "the image comes first";
    EXPECT_EQ(request.media[1].mime_type, "image/png");
    EXPECT_EQ(request.media[1].data, context_png_) << "context attachments follow it";
    EXPECT_EQ(request.texts_after_media, std::vector<std::string>{"a tide table"});
  }
}

// The structured preset returns the model text verbatim as the result and parses the fenced YAML
// into the captions mapping. With "use_metadata" false, media_metadata stays empty.
TEST_P(CaptionE2ETest, StructuredPresetReturnsTheModelTextAndItsMapping) {
  const std::string answer =
      "Here you go:\n```yaml\nvessel: fishing boat\nlocation:\n  harbour: north quay\n```";
  model_.reply({.text = answer});
  const auto r = run(captioner("structured")
                         ->convert(vexo::Value(vexo::Bytes(jpeg_)),
                                   {{"output_schema", "vessel: str\nlocation: {harbour: str}"},
                                    {"schema_description", "The main boat and where it lies."},
                                    {"use_metadata", false}}));
  EXPECT_EQ(r.tag, "structured_caption");
  EXPECT_EQ(r.result, answer);
  const auto meta = r.metadata_as<schema::CaptionResult>();
  EXPECT_EQ(std::get<vexo::Map>(meta->captions),
            (vexo::Map{{"vessel", "fishing boat"},
                       {"location", vexo::Map{{"harbour", "north quay"}}}}));
  EXPECT_EQ(meta->output_schema, "vessel: str\nlocation: {harbour: str}");
  EXPECT_TRUE(meta->media_metadata.empty());
  const auto request = only_request();
  // The schema text is placed inside the OUTPUT_SCHEMA tag. Only its first line carries the tag's
  // indentation, because the second line follows the raw newline of the schema.
  EXPECT_NE(request.system.find("    <OUTPUT_SCHEMA>\n    vessel: str\nlocation: {harbour: str}\n"),
            std::string::npos)
      << request.system;
  EXPECT_NE(request.system.find("The main boat and where it lies."), std::string::npos);
}

TEST_P(CaptionE2ETest, FailuresOfTheRequestAndTheAnswer) {
  const struct {
    std::string label;
    FakeReply reply;
    std::string type;
    std::string message_start;
    // The default timeout is passed to fast_retry; the stalled case shortens it to 0.3 so the
    // time-out happens quickly.
    double timeout = 5;
  } cases[] = {
      // Invoker errors belong to the core family: they pass as they are.
      {"refused key", {.status = 401}, "ProviderAuthError", "["},
      {"unknown model", {.status = 404, .text = "no such model"}, "ModelNotFoundError", "["},
      {"time-out", {.stall = true}, "APITimeoutError", "[", 0.3},
      {"blank answer", {.text = "   "}, "MediaResultOperationError",
       "The image caption generation result is missing or has an unexpected format."},
      {"prose answer", {.text = "I cannot describe this image."}, "MediaResultOperationError",
       "The free text caption formatting result is missing or has an unexpected format."},
      {"no captions", {.text = R"({"captions": [" "]})"}, "MediaResultOperationError",
       "The image caption formatting result is missing or has an unexpected format."},
  };
  // Each case gets a fresh server, so the closing check proves every failure, the time-out
  // included, came after exactly one request.
  for (const auto& c : cases) {
    FakeModelServer model;
    model.reply(c.reply);
    vexo::Kwargs kwargs = GetParam().kwargs(model.url());
    kwargs.at("config").as_map().set("retry_config",
                                     vexo_multimodal::testing::fast_retry(c.timeout));
    const auto captioner = LMBasedImageToCaption::from_preset("default", kwargs);
    try {
      run(captioner->convert(vexo::Value(vexo::Bytes(jpeg_))));
      ADD_FAILURE() << c.label;
    } catch (const vexo_core::BaseError& e) {
      EXPECT_EQ(e.type_name(), c.type) << c.label << ": " << e.what();
      // rfind with position 0 acts as a starts-with test. Invoker errors begin with "[", while
      // result errors begin with the fixed sentence given in the case.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.label << ": " << e.what();
      EXPECT_NE(e.debug_info.get("modality", nullptr), vexo::Value()) << c.label;
      // Only errors from the invoker family are expected to carry the "provider_call" stage and
      // the lower-case component name.
      if (dynamic_cast<const vexo_inference::BaseInvokerError*>(&e)) {
        EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("provider_call")) << c.label;
        EXPECT_EQ(e.debug_info.at("component"), vexo::Value("image caption generation"));
      }
    }
    EXPECT_EQ(model.requests().size(), 1u) << c.label;
  }
}

// A captioner whose image loading fails as the test says.
class FailingLoad : public LMBasedImageToCaption {
 public:
  // Reuses the request processor and formatter of a built captioner, so only the image loading
  // step differs.
  FailingLoad(const LMBasedImageToCaption& from, std::exception_ptr failure)
      : LMBasedImageToCaption(from.lm_request_processor, from.formatter),
        failure_(std::move(failure)) {}

 protected:
  asio::awaitable<utils::MediaBinary> _get_media_binary(vexo::Value,
                                                        std::vector<std::string>) override {
    // The unreachable co_return is what makes this body a coroutine, so the rethrow surfaces when
    // the load is awaited.
    std::rethrow_exception(failure_);
    co_return utils::MediaBinary{};
  }

 private:
  std::exception_ptr failure_;
};

// The shared captioner points at model_; the check at the end proves no source failure reached it.
TEST_P(CaptionE2ETest, SourceFailuresStopBeforeTheModelCall) {
  const auto c = captioner();
  const struct {
    std::string label;
    vexo::Value source;
    std::string type;
  } refused[] = {
      {"number", vexo::Value(3), "MediaInputInvalidError"},
      {"blank", vexo::Value(" \t\n"), "MediaInputInvalidError"},
      {"data URI", vexo::Value("  DATA:image/png;base64,AAAA"), "MediaInputUnsupportedError"},
      {"missing file", vexo::Value(dir_.path() + "/missing.jpg"), "MediaSourceNotFoundError"},
      {"URL not found", vexo::Value(images_.base_url() + "/photos/gone.jpg"),
       "MediaSourceNotFoundError"},
      {"TIFF bytes", vexo::Value(vexo::Bytes(std::string("II*\0\x08\0\0\0\0\0", 10))),
       "MediaInputUnsupportedError"},
  };
  for (const auto& r : refused) {
    try {
      run(c->convert(r.source));
      ADD_FAILURE() << r.label;
    } catch (const MultimodalError& e) {
      EXPECT_EQ(e.type_name(), r.type) << r.label << ": " << e.what();
      EXPECT_EQ(e.debug_info.at("modality"), vexo::Value("image")) << r.label;
    }
  }

  // Maps each exception type thrown by the load onto the expected media error. A
  // MediaSourceReadError from the library keeps its own type.
  const struct {
    std::string label;
    std::exception_ptr failure;
    std::string type;
  } loads[] = {
      {"value error", std::make_exception_ptr(vexo_core::ValueError("bad")), "MediaInputInvalidError"},
      {"time-out", std::make_exception_ptr(vexo_core::TimeoutError("slow")),
       "MediaSourceReadTimeoutError"},
      {"missing", std::make_exception_ptr(vexo_core::FileNotFoundError("x")),
       "MediaSourceNotFoundError"},
      {"denied", std::make_exception_ptr(vexo_core::PermissionError("x")),
       "MediaSourceAccessDeniedError"},
      {"other", std::make_exception_ptr(vexo_core::RuntimeError("x")), "MediaSourceReadError"},
      {"library error", std::make_exception_ptr(MediaSourceReadError(MediaSourceReadError::Options{})), "MediaSourceReadError"},
  };
  for (const auto& l : loads) {
    FailingLoad failing(*c, l.failure);
    try {
      // The s3 address is never fetched, because the overridden load throws first.
      run(failing.convert(vexo::Value("s3://bucket/cat.jpg")));
      ADD_FAILURE() << l.label;
    } catch (const MultimodalError& e) {
      EXPECT_EQ(e.type_name(), l.type) << l.label;
      EXPECT_EQ(e.debug_info.at("stage"), vexo::Value("source_read")) << l.label;
      EXPECT_EQ(e.debug_info.at("component"), vexo::Value("image input")) << l.label;
    }
  }
  EXPECT_TRUE(model_.requests().empty());
}

// Each test name takes the provider case's name as its suffix.
INSTANTIATE_TEST_SUITE_P(Providers, CaptionE2ETest,
                         ::testing::Values(vexo_multimodal::testing::openai_provider(),
                                           vexo_multimodal::testing::gemini_provider()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vexo_multimodal::modality_converter
