// The template every image captioner follows. For one loaded image it reads
// the EXIF GPS position (unless the option "use_metadata" is false), validates
// the caller's options into caption options (schema::Caption), awaits the
// hook `_get_captions` once for the raw model text, shapes that text with the
// captioner's formatter and merges the caption options into the result.
//
//   class EchoCaptioner : public BaseImageToCaption {
//    public:
//     EchoCaptioner() : BaseImageToCaption("EchoCaptioner") {}
//
//    protected:
//     asio::awaitable<std::string> _get_captions(vexo::Bytes, std::optional<std::string>,
//                                                schema::Caption, vexo::Kwargs) override {
//       co_return R"({"captions": ["a cat"]})";
//     }
//   };
//   auto r = co_await captioner.convert(vexo::Value("/data/cat.jpg"), {{"language", "English"}});
//   r.tag;                                                      // "captions"
//   r.metadata_as<schema::CaptionResult>()->language;           // "English"
//
// Options: "use_metadata" (default true, read by truth value), "formatter_kwargs"
// (a mapping of the formatter's options, default empty) and every caption
// option; all of them reach `_get_captions` unchanged. An option
// "media_metadata" is refused: the template supplies it. Rejected caption
// options raise MediaOperationConfigError before the model is called; a
// formatter result without caption text raises MediaResultOperationError.
// Failures of the EXIF read, of `_get_captions` and of the formatter pass
// unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_caption/output_formatter/base_caption_output_formatter.h"
#include "vexo_multimodal/modality_converter/image_to_text/image_to_text.h"
#include "vexo_multimodal/schema/caption.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_converter {

namespace image_to_caption {
// The formatter of every captioner constructed without one: one shared
// free-text formatter, made on first use.
const CaptionOutputFormatterPtr& DEFAULT_FORMATTER();
}  // namespace image_to_caption

class BaseImageToCaption : public BaseImageToText {
 public:
  // Shared, not owned alone; read anew by every conversion, so a formatter
  // assigned here takes effect on the next call.
  CaptionOutputFormatterPtr formatter;

 protected:
  // `class_name` is the concrete class (the logger's name). The formatter is
  // not validated.
  explicit BaseImageToCaption(std::string_view class_name,
                              CaptionOutputFormatterPtr formatter = image_to_caption::DEFAULT_FORMATTER());

  asio::awaitable<schema::TextResult> _convert(vexo::Bytes image_binary,
                                               std::optional<std::string> filename,
                                               vexo::Kwargs options) final;

  // The raw model text for the image. Called once per conversion, after the
  // caption options are validated, with every caller option unchanged. Its
  // failures pass through the conversion unchanged.
  virtual asio::awaitable<std::string> _get_captions(vexo::Bytes image_binary,
                                                     std::optional<std::string> filename,
                                                     schema::Caption caption_data,
                                                     vexo::Kwargs options) = 0;
};

}  // namespace vexo_multimodal::modality_converter
