// An image transformer with exactly one converter and no routing: every
// source goes, exactly as the caller gave it (bytes, or a path, URL or base64
// text the converter resolves), to the same converter, and its text result
// comes back as a TransformResult with an empty route.
//
//   auto transformer = GenericImageModalityTransformer::from_config();   // default captioner
//   auto direct = std::make_shared<GenericImageModalityTransformer>(my_converter);
//   TransformResult r = co_await transformer->transform(vexo::Bytes(png));
//   r.captions;   // the captions, or {"Picture of diagram"} for a Mermaid result
//
// Errors: from_config refuses a mapping of other than one entry and a
// configuration whose source is not an image (plain vexo_core::ValueError),
// before anything is built; the converter builder's errors pass unchanged.
// The converter's errors pass unchanged; a result tag without a captions
// view (such as "ocr") raises vexo_core::ValueError after the conversion.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

namespace vexo_multimodal::modality_transformer {

namespace generic_image_modality_transformer::detail {
inline constexpr const char* LOGGER_NAME =
    "vexo_multimodal.modality_transformer.image_modality_transformer."
    "generic_image_modality_transformer.generic_image_modality_transformer";
// The converter of a one-entry configuration (the default one when none is
// given), built by build_modality_converter.
ConverterPtr build_single_converter(const std::optional<ConverterConfigMap>& converter_config);
}  // namespace generic_image_modality_transformer::detail

class GenericImageModalityTransformer : public ImageModalityTransformer {
 public:
  // A null converter is vexo_core::ValueError ("GenericImageModalityTransformer
  // needs a converter."), here and at a transform after `converter` was
  // replaced by null.
  explicit GenericImageModalityTransformer(ConverterPtr converter);

  // A new transformer (of `Self`, which must be constructible from the
  // converter) around the one converter `converter_config` describes; null
  // takes the default configuration. The entry's key is not read.
  template <class Self = GenericImageModalityTransformer>
    requires std::is_base_of_v<GenericImageModalityTransformer, Self>
  static std::shared_ptr<Self> from_config(
      const std::optional<ConverterConfigMap>& converter_config = std::nullopt) {
    return std::make_shared<Self>(
        generic_image_modality_transformer::detail::build_single_converter(converter_config));
  }

  // The converter that every transform uses.
  ConverterPtr converter;

 protected:
  // Awaits converter->convert(source, {query, kwargs...}) and wraps its result.
  asio::awaitable<TransformResult> _transform(vexo::Value source, vexo::Value query,
                                              vexo::Kwargs kwargs) override;
};

}  // namespace vexo_multimodal::modality_transformer
