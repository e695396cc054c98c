/*
 * Converts an image or PDF source into an "ocr" text result. `convert` refuses values that are
 * neither text nor bytes, and blank text. It then logs a bounded, redacted hint and loads the
 * document under the document allow-list through `_get_media_binary`. A load that fails with a
 * plain value error, or that gives no bytes, answers an empty result. A loaded document becomes an
 * attachment for `_convert`, which awaits the `_get_ocr_result` hook and uses the hook's record as
 * both the text and the metadata. Data URIs are left to the loader, and other loading failures are
 * not mapped.
 */
#include "vexo_multimodal/modality_converter/image_to_text/image_to_ocr/image_to_ocr.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/utils/redaction.h"

namespace vexo_multimodal::modality_converter {
namespace {

using vexo_multimodal::utils::redact_text;

// Text sources are cut to their first 50 characters before redaction, so a 120-character path logs
// only its first 50.
constexpr std::size_t HINT_SOURCE_CHARS = 50;
// Upper bound handed to redact_text for the logged source hint.
constexpr std::size_t HINT_LIMIT = 100;
// Upper bound on the redacted error text in the failure log line.
constexpr std::size_t LOGGED_ERROR_LIMIT = 500;

constexpr std::string_view OCR_TAG = vexo_multimodal::constants::ConverterResultTag::OCR.value();

// The result of a document that could not be loaded: empty text, no metadata.
vexo_multimodal::schema::TextResult empty_result() { return detail::make_text_result("", OCR_TAG); }

}  // namespace

// The default loader; `convert` passes it the document allow-list.
asio::awaitable<utils::MediaBinary> BaseImageToOcr::_get_media_binary(
    vexo::Value source, std::vector<std::string> allowed_mime_types) {
  co_return co_await utils::get_media_binary(std::move(source), std::move(allowed_mime_types));
}

asio::awaitable<vexo_multimodal::schema::TextResult> BaseImageToOcr::convert(vexo::Value source,
                                                                             vexo::Kwargs options) {
  // Checked before anything is logged or loaded, so a refused source leaves no log line and never
  // reaches the loader.
  if (!source.is_string() && !source.is_bytes()) {
    throw vexo_core::TypeError("The `source` must be of type `str` or `bytes`.");
  }
  const bool is_text = source.is_string();
  if (is_text && vexo::pytext::is_blank(source.as_string())) {
    throw vexo_core::ValueError("The `source` cannot be an empty string.");
  }
  const std::string source_type = is_text ? "str" : "bytes";
  // Bytes are shown only by their length, so 2048 bytes log as <bytes len=2048> and raw content
  // never reaches the log.
  const std::string source_hint =
      redact_text(is_text ? std::string(vexo::pytext::cut(source.as_string(), HINT_SOURCE_CHARS))
                          : "<bytes len=" + std::to_string(source.as_bytes().size()) + ">",
                  {.limit = HINT_LIMIT});
  _logger->debug("Starting OCR conversion. source_type=%s, source=%r", source_type, source_hint);

  const auto& allow_list = vexo_multimodal::constants::DocumentConstants::ALLOWED_MIME_TYPES;
  std::vector<std::string> allowed(allow_list.begin(), allow_list.end());
  utils::MediaBinary loaded;
  std::exception_ptr value_error;
  try {
    // `source` is moved into the loader here, which is why its type and hint were computed above.
    loaded = co_await _get_media_binary(std::move(source), std::move(allowed));
  } catch (const vexo_core::BaseError&) {
    // Library errors (a denied or timed-out read among them) are failures to
    // report, even those that are also value errors.
    throw;
  } catch (const vexo_core::ValueError&) {
    // Kept so that logging and the empty answer happen after the try block.
    value_error = std::current_exception();
  }
  if (value_error) {
    _logger->error(
        "Failed to retrieve document binary. source_type=%s, source=%r, error=%s", source_type,
        source_hint,
        redact_text(vexo_core::exception_message(value_error), {.limit = LOGGED_ERROR_LIMIT}));
    co_return empty_result();
  }
  // Empty bytes give the empty result even when the loader also named a file.
  if (loaded.first.empty()) {
    _logger->error("Document binary is empty. source_type=%s, source=%r", source_type, source_hint);
    co_return empty_result();
  }

  // A missing file name becomes an empty string on the attachment.
  auto attachment =
      vexo_inference::Attachment::from_bytes(std::move(loaded.first), loaded.second.value_or(""));
  co_return co_await _convert(std::move(attachment), std::move(options));
}

asio::awaitable<vexo_multimodal::schema::TextResult> BaseImageToOcr::_convert(
    vexo_inference::AttachmentPtr attachment, vexo::Kwargs options) {
  vexo_multimodal::schema::OcrResult ocr =
      co_await _get_ocr_result(std::move(attachment), std::move(options));
  // The text is copied out before `ocr` is moved into the metadata record, so the result never
  // reads a moved-from object.
  std::string text = ocr.text;
  co_return detail::make_text_result(
      std::move(text), OCR_TAG,
      vexo::records::AnyRecord(
          std::make_shared<vexo_multimodal::schema::OcrResult>(std::move(ocr))));
}

asio::awaitable<vexo_multimodal::schema::OcrResult> BaseImageToOcr::_get_ocr_result(
    vexo_inference::AttachmentPtr /*attachment*/, vexo::Kwargs /*options*/) {
  throw vexo_core::NotImplementedError();
  // The co_return makes the body a coroutine, so the throw surfaces when the returned awaitable is
  // run, not when the hook is called.
  co_return vexo_multimodal::schema::OcrResult{};
}

}  // namespace vexo_multimodal::modality_converter
