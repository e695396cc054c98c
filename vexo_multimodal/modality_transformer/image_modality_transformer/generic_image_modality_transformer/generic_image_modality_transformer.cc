/*
 * Implements the single-converter image transformer. `from_config` goes through
 * `build_single_converter`, which takes the given or default mapping, requires exactly one entry
 * whose source modality is image, and builds that converter. `_transform` passes the source
 * unchanged to the converter together with query and keyword options, then wraps the text result
 * with an empty route.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/generic_image_modality_transformer.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "vexo_multimodal/builder/modality_converter_builder.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/modality_transformer/image_modality_transformer/generic_image_modality_transformer/defaults.h"

namespace vexo_multimodal::modality_transformer {

namespace generic_image_modality_transformer::detail {

ConverterPtr build_single_converter(const std::optional<ConverterConfigMap>& converter_config) {
  // Fetched once per process and only used by `given_or_default`, which logs when no configuration
  // was given.
  static const auto logger = vexo_core::LoggerManager().get_logger(LOGGER_NAME);
  const ConverterConfigMap config = modality_transformer::detail::given_or_default(
      converter_config, *logger, "Converter config", &get_default_converter_config);
  // Both an empty mapping and one with two or more entries are refused, before anything is built.
  if (config.size() != 1)
    throw vexo_core::ValueError("GenericImageModalityTransformer only supports one converter");
  // The entry's key is never read; only its value decides which converter is built.
  const ConverterConfig& entry = config.begin()->second;
  if (entry.source_modality != constants::Modality::IMAGE)
    throw vexo_core::ValueError("GenericImageModalityTransformer only supports image converters");
  // Fields left as none are dropped, so the builder sees only what the configuration sets.
  return builder::build_modality_converter(entry.model_dump({.exclude_none = true}));
}

}  // namespace generic_image_modality_transformer::detail

namespace {

// The converter itself; a null one is refused.
const ConverterPtr& required_converter(const ConverterPtr& converter) {
  if (!converter) throw vexo_core::ValueError("GenericImageModalityTransformer needs a converter.");
  return converter;
}

}  // namespace

GenericImageModalityTransformer::GenericImageModalityTransformer(ConverterPtr converter_)
    : converter(required_converter(converter_)) {}

asio::awaitable<TransformResult> GenericImageModalityTransformer::_transform(vexo::Value source,
                                                                             vexo::Value query,
                                                                             vexo::Kwargs kwargs) {
  // `converter` is public: it may have been replaced by null since construction.
  const ConverterPtr used = required_converter(converter);
  // The query travels as the "query" option next to the caller's kwargs; a missing query arrives
  // as null.
  vexo::Kwargs options = detail::converter_options(std::move(query), std::move(kwargs));
  const schema::TextResult text_result = co_await used->convert(std::move(source), std::move(options));
  // The route is empty because there is no routing; `to_transform_result` raises ValueError for a
  // tag it cannot turn into captions.
  co_return detail::to_transform_result(text_result, "");
}

}  // namespace vexo_multimodal::modality_transformer
