// The base of OCR converters, which extract the text of an image or a PDF
// document. The base checks and loads the source, packs the document into an
// attachment and wraps the recognition's answer; applications implement only
// `_get_ocr_result`, with a language model or an OCR engine.
//
//   class MyOcr : public BaseImageToOcr {
//    public:
//     MyOcr() : BaseImageToOcr("MyOcr") {}
//
//    protected:
//     asio::awaitable<schema::OcrResult> _get_ocr_result(
//         vexo_inference::AttachmentPtr document, vexo::Kwargs options) override;
//   };
//   auto result = co_await ocr.convert(vexo::Value("/scans/invoice.pdf"));
//   result.tag;   // "ocr"; result.metadata_as<schema::OcrResult>()->page_count
//
// A source that is neither text nor vexo::Bytes raises vexo_core::TypeError;
// blank text raises vexo_core::ValueError. Any image type and PDF are loaded.
// A load that fails with a plain value error (one outside the core error
// family), or that gives no bytes, yields an empty "ocr" result without
// metadata; every other loading failure, library errors included, passes
// unchanged. Failures of the recognition pass unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/schema/ocr_result.h"
#include "vexo_multimodal/schema/text_result.h"
#include "vexo_multimodal/utils/media_utils.h"

namespace vexo_multimodal::modality_converter {

class BaseImageToOcr : public BaseModalityConverter {
 public:
  // Checks and loads `source` (a path, HTTP(S) URL, S3 URI, Drive link or
  // identifier, base64 text, or vexo::Bytes), then awaits `_convert` with the
  // document and the options unchanged.
  asio::awaitable<vexo_multimodal::schema::TextResult> convert(vexo::Value source,
                                                               vexo::Kwargs options = {}) override;

 protected:
  explicit BaseImageToOcr(std::string_view class_name) : BaseModalityConverter(class_name) {}

  // One recognition: the result's text is the OcrResult's text, its tag "ocr"
  // and its metadata that very record.
  virtual asio::awaitable<vexo_multimodal::schema::TextResult> _convert(
      vexo_inference::AttachmentPtr attachment, vexo::Kwargs options);

  // The recognition of the document. Implementations read the attachment's
  // MIME type to decide how to treat the bytes, may fill `lines`,
  // `confidence` (0.0 to 1.0) and `page_count`, and return an OcrResult with
  // empty text on a recognition failure instead of raising. The base's own
  // body throws vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<vexo_multimodal::schema::OcrResult> _get_ocr_result(
      vexo_inference::AttachmentPtr attachment, vexo::Kwargs options) = 0;

  // The loading step: utils::get_media_binary with the document allow-list.
  // A seam for converters (and tests) that load from somewhere else.
  virtual asio::awaitable<utils::MediaBinary> _get_media_binary(
      vexo::Value source, std::vector<std::string> allowed_mime_types);
};

}  // namespace vexo_multimodal::modality_converter
