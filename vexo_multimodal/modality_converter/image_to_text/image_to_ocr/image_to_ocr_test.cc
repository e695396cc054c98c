// The OCR converter base: source checks, document loading and its two empty
// outcomes, failures that pass unchanged, and the wrapping of the hook's
// answer.
#include "vexo_multimodal/modality_converter/image_to_text/image_to_ocr/image_to_ocr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "testing/log_capture.h"
#include "vexo_multimodal/exceptions.h"
#include "vexo_multimodal/modality_converter/image_to_text/converter_test_support.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace mm = vexo_multimodal::exceptions;
using vexo_multimodal::schema::OcrResult;
using vexo_multimodal::schema::TextResult;
using vexo_multimodal::testing::failure_as;
using vexo_multimodal::testing::thrown;
using vexo_multimodal::testing::run;

// A subclass must supply `_get_ocr_result`; the base stays abstract even though it gives that hook
// a body.
static_assert(std::is_abstract_v<BaseImageToOcr>);

// Records what the hook receives and answers with `answer`.
class ProbeOcr : public testing::WithScriptedLoader<BaseImageToOcr> {
 public:
  // The name given here is also the logger name the fixture captures.
  ProbeOcr() : WithScriptedLoader("ProbeOcr") {}

  // One entry per hook call, holding the attachment and options exactly as the hook received them.
  struct Seen {
    vexo_inference::AttachmentPtr attachment;
    vexo::Kwargs options;
  };
  std::vector<Seen> seen;
  // The default answer fills every optional field, so the wrapping test can check that each one
  // reaches the metadata.
  OcrResult answer = OcrResult::model_validate({{"text", "INVOICE 42"},
                                                {"lines", vexo::List{"INVOICE", "42"}},
                                                {"confidence", 0.9},
                                                {"page_count", 2}});
  // Makes the hook throw a plain runtime_error after it has recorded its call.
  bool fail = false;
  // Routes the hook to the base body, which the last test expects to throw NotImplementedError.
  bool call_base_hook = false;

 protected:
  asio::awaitable<OcrResult> _get_ocr_result(vexo_inference::AttachmentPtr attachment,
                                             vexo::Kwargs options) override {
    // Returns before recording, so `seen` is left unchanged on this path.
    if (call_base_hook) co_return co_await BaseImageToOcr::_get_ocr_result(attachment, options);
    seen.push_back({std::move(attachment), std::move(options)});
    if (fail) throw std::runtime_error("engine crashed");
    co_return answer;
  }
};

class ImageToOcrTest : public ::testing::Test {
 protected:
  TextResult convert(vexo::Value source, vexo::Kwargs options = {}) {
    // Drives the converter's awaitable to completion; failures leave through run, where
    // convert_failure captures them.
    return run(ocr_.convert(std::move(source), std::move(options)));
  }
  std::exception_ptr convert_failure(vexo::Value source) {
    // Returns the exception that escapes convert, as an exception_ptr.
    return thrown([&] { convert(std::move(source)); });
  }
  std::vector<std::string> messages() { return capture_.handler().messages(); }

  ProbeOcr ocr_;
  // Captures only the logger named after the probe's class name.
  vexo_testing::ScopedLogCapture capture_{vexo_core::LoggerManager().get_logger("ProbeOcr")};
};

// Every refused source must fail with a plain core error, not a library one, before the loader
// runs and before any line is logged. A path object is refused even though it names a file.
TEST_F(ImageToOcrTest, RefusesBadSourcesWithPlainErrorsBeforeLogging) {
  const char* kType = "The `source` must be of type `str` or `bytes`.";
  const char* kEmpty = "The `source` cannot be an empty string.";
  const struct {
    const char* name;
    vexo::Value source;
    const char* type;
    const char* message;
  } cases[] = {
      {"absent", vexo::Value(), "TypeError", kType},
      {"number", vexo::Value(3), "TypeError", kType},
      {"path object",
       vexo::Value::object(std::make_shared<std::filesystem::path>("/tmp/a.pdf"), "PosixPath"),
       "TypeError", kType},
      {"empty", vexo::Value(""), "ValueError", kEmpty},
      {"white space", vexo::Value(" \t\n "), "ValueError", kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr failure = convert_failure(c.source);
    EXPECT_EQ(vexo_core::exception_type_name(failure), c.type);
    EXPECT_EQ(vexo_core::exception_message(failure), c.message);
  }
  // The loader was never reached in any of the five cases.
  EXPECT_TRUE(ocr_.loader.calls.empty());
  EXPECT_TRUE(messages().empty());
}

// The start line shows at most 50 characters of text (120 'p's log as 50, and 50 'q's stay whole)
// and only the length of bytes. A data URI passes untouched, because this base leaves it to the
// loader.
TEST_F(ImageToOcrTest, LogsABoundedHintAndLoadsWithTheDocumentAllowList) {
  const struct {
    vexo::Value source;
    std::string logged;
  } cases[] = {
      {vexo::Value(std::string(120, 'p')),
       "Starting OCR conversion. source_type=str, source='" + std::string(50, 'p') + "'"},
      {vexo::Value(std::string(50, 'q')),
       "Starting OCR conversion. source_type=str, source='" + std::string(50, 'q') + "'"},
      {vexo::Value(vexo::Bytes(std::string(2048, 'b'))),
       "Starting OCR conversion. source_type=bytes, source='<bytes len=2048>'"},
      // Data URIs are the loader's to judge.
      {vexo::Value("data:application/pdf;base64,JVBERi0="),
       "Starting OCR conversion. source_type=str, source='data:application/pdf;base64,JVBERi0='"},
  };
  for (const auto& c : cases) {
    // Both lists are cleared for each case, so the counts below belong to that case alone.
    capture_.handler().clear();
    ocr_.loader.calls.clear();
    convert(c.source);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], c.logged);
    ASSERT_EQ(ocr_.loader.calls.size(), 1u);
    // The source reaches the loader unchanged.
    EXPECT_EQ(ocr_.loader.calls[0].source, c.source);
    // The document allow-list, in its declared order.
    EXPECT_EQ(ocr_.loader.calls[0].allowed_mime_types,
              (std::vector<std::string>{"image/", "application/pdf"}));
  }
}

// Covers the two empty outcomes: a plain value error from the loader, and bytes that come back
// empty even though a file name is given. Both answer empty text tagged "ocr" with no metadata,
// after the start line and one error line.
TEST_F(ImageToOcrTest, PlainValueErrorsAndEmptyDocumentsGiveAnEmptyResult) {
  const struct {
    const char* name;
    std::exception_ptr failure;
    utils::MediaBinary answer;
    std::string error_line;
  } cases[] = {
      {"plain value error",
       std::make_exception_ptr(vexo_core::ValueError("not a document")),
       {},
       "Failed to retrieve document binary. source_type=bytes, source='<bytes len=3>', "
       "error=not a document"},
      {"empty bytes with a file name",
       nullptr,
       {vexo::Bytes(), "scan.pdf"},
       "Document binary is empty. source_type=bytes, source='<bytes len=3>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.handler().clear();
    // A null failure lets the scripted loader answer with `answer` instead.
    ocr_.loader.failure = c.failure;
    ocr_.loader.answer = c.answer;
    const TextResult result = convert(vexo::Value(vexo::Bytes("abc")));
    EXPECT_EQ(result.result, "");
    EXPECT_EQ(result.tag, "ocr");
    EXPECT_FALSE(result.metadata.has_value());
    const auto records = capture_.handler().records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].level, vexo_core::ERROR);
    // The error text is printed as it is, without the quotes that the source hint gets.
    EXPECT_EQ(records[1].getMessage(), c.error_line);
  }
  // The hook never runs when the load yields nothing.
  EXPECT_TRUE(ocr_.seen.empty());
}

// Library errors (including those that are also value errors), a core time-out and a foreign
// runtime_error each leave convert as the very object the loader threw.
TEST_F(ImageToOcrTest, OtherLoadingFailuresPassUnchanged) {
  const std::exception_ptr failures[] = {
      // Library errors, also those that are value errors, are never an empty result.
      std::make_exception_ptr(mm::MediaInputInvalidError()),
      std::make_exception_ptr(mm::MediaSourceReadTimeoutError({.source_path = "scan.pdf"})),
      std::make_exception_ptr(mm::MediaSourceAccessDeniedError({.source_path = "scan.pdf"})),
      std::make_exception_ptr(vexo_core::TimeoutError("slow")),
      std::make_exception_ptr(std::runtime_error("disk on fire")),
  };
  for (const auto& thrown : failures) {
    capture_.handler().clear();
    ocr_.loader.failure = thrown;
    const std::exception_ptr failure = convert_failure(vexo::Value("/scans/a.pdf"));
    // Comparing the underlying std::exception pointers checks identity, not just type.
    EXPECT_EQ(vexo_core::std_exception(failure), vexo_core::std_exception(thrown))
        << vexo_core::exception_type_name(thrown);
    // No error line is written, because these failures are not logged by the converter.
    EXPECT_EQ(messages().size(), 1u);  // the start line only
  }
}

// With the real loader, PDF, TIFF and PNG bytes each reach the hook once, with their format's MIME
// type and the options unchanged. The hook's record comes back as the metadata.
TEST_F(ImageToOcrTest, WrapsTheHooksAnswerWithTheLoadedDocument) {
  ocr_.real_loader = true;
  const struct {
    const char* name;
    vexo::Bytes document;
    const char* mime_type;
  } cases[] = {
      {"pdf", testing::pdf_bytes(), "application/pdf"},
      {"tiff", testing::tiff_bytes(), "image/tiff"},
      {"png", testing::png_bytes(), "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ocr_.seen.clear();
    const TextResult result = convert(vexo::Value(c.document), {{"language", "de"}});
    EXPECT_EQ(result.result, "INVOICE 42");
    EXPECT_EQ(result.tag, "ocr");
    const auto metadata = result.metadata_as<OcrResult>();
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->lines, (std::vector<std::string>{"INVOICE", "42"}));
    EXPECT_EQ(metadata->confidence, 0.9);
    EXPECT_EQ(metadata->page_count, 2);
    ASSERT_EQ(ocr_.seen.size(), 1u);
    EXPECT_EQ(ocr_.seen[0].attachment->data, c.document);
    EXPECT_EQ(ocr_.seen[0].attachment->mime_type, c.mime_type);
    EXPECT_EQ(ocr_.seen[0].options, (vexo::Kwargs{{"language", "de"}}));
  }
}

// A file name returned by the loader is carried onto the attachment.
TEST_F(ImageToOcrTest, LoadedFileNameReachesTheAttachment) {
  ocr_.loader.answer = {testing::pdf_bytes(), "scan.pdf"};
  convert(vexo::Value("/scans/scan.pdf"));
  ASSERT_EQ(ocr_.seen.size(), 1u);
  EXPECT_EQ(ocr_.seen[0].attachment->filename, "scan.pdf");
}

// An empty recognition still keeps its record as metadata, unlike a failed load. A hook failure
// and the base hook's message-less NotImplementedError both pass unchanged.
TEST_F(ImageToOcrTest, EmptyRecognitionKeepsItsRecordAndHookFailuresPropagate) {
  ocr_.answer = OcrResult::model_validate({{"text", ""}});
  const TextResult result = convert(vexo::Value("/scans/a.pdf"));
  EXPECT_EQ(result.result, "");
  // Metadata is kept even though the text is empty.
  ASSERT_NE(result.metadata_as<OcrResult>(), nullptr);

  ocr_.fail = true;
  EXPECT_EQ(vexo_core::exception_message(convert_failure(vexo::Value("/scans/a.pdf"))),
            "engine crashed");

  ocr_.call_base_hook = true;
  const std::exception_ptr failure = convert_failure(vexo::Value("/scans/a.pdf"));
  EXPECT_EQ(vexo_core::exception_type_name(failure), "NotImplementedError");
  EXPECT_EQ(vexo_core::exception_message(failure), "");
}

}  // namespace
}  // namespace vexo_multimodal::modality_converter
