// The root of the image transformers: turns image data into text with one or
// more image-to-text converters. `transform` accepts only bytes or text
// (a path, URL, ...) as the source and hands it, unchanged, to the hook
// `_transform`, which is all a concrete image transformer implements.
//
//   class OneShot : public ImageModalityTransformer {
//    protected:
//     asio::awaitable<TransformResult> _transform(vexo::Value source, vexo::Value query,
//                                                 vexo::Kwargs kwargs) override;
//   };
//   auto result = co_await one_shot.transform(vexo::Bytes(png), "What is shown?");
//
// Any other source raises a plain vexo_core::TypeError "Expected str or
// bytes, but got <type>" (the value's type name: "int", "NoneType", "list",
// ...) before `_transform` runs. Empty bytes and text pass; errors of
// `_transform` pass unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/value/value.h"
#include "platform/vexo_core/utils/logger.h"
#include "support/records/records.h"
#include "vexo_multimodal/modality_converter/modality_converter.h"
#include "vexo_multimodal/modality_transformer/modality_transformer.h"
#include "vexo_multimodal/modality_transformer/schema/converter_config.h"
#include "vexo_multimodal/schema/text_result.h"

namespace vexo_multimodal::modality_transformer {

using ConverterPtr = std::shared_ptr<modality_converter::BaseModalityConverter>;
// Converter name to the configuration of that converter, in order.
using ConverterConfigMap = vexo::records::Dict<ConverterConfig>;

namespace detail {
// The converter's keywords: `query` (null when none was given), then
// `kwargs`. A "query" among `kwargs` raises vexo_core::TypeError.
vexo::Kwargs converter_options(vexo::Value query, vexo::Kwargs kwargs);

// `given` when set; otherwise an info record "<what> is not defined, will use
// default config" on `logger` and `make_default()`.
template <class T, class MakeDefault>
T given_or_default(const std::optional<T>& given, vexo_core::Logger& logger, std::string_view what,
                   MakeDefault make_default) {
  if (given) return *given;
  logger.info(std::string(what) + " is not defined, will use default config");
  return make_default();
}

// The transform result of a converter's text result: its result, tag and
// metadata (the same object), `route`, and the captions and text
// representation its tag calls for (the captions naming `route` for a
// Mermaid result). A tag without a captions view raises vexo_core::ValueError
// "Unsupported result tag for caption extraction: '<tag>'".
TransformResult to_transform_result(const schema::TextResult& text_result, std::string route);
}  // namespace detail

class ImageModalityTransformer : public BaseModalityTransformer {
 public:
  asio::awaitable<TransformResult> transform(vexo::Value source, vexo::Value query = {},
                                             vexo::Kwargs kwargs = {}) override;

 protected:
  ImageModalityTransformer() = default;

  // The hook of the concrete image transformers: `source` is bytes or text,
  // `query` text or null, `kwargs` the transformer's own options and those
  // of its converter. The base's own body throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<TransformResult> _transform(vexo::Value source, vexo::Value query,
                                                      vexo::Kwargs kwargs) = 0;
};

}  // namespace vexo_multimodal::modality_transformer
