/*
 * Checks the source type for every image transformer and provides two helpers the concrete
 * transformers use. `transform` refuses anything but text or bytes and then awaits the subclass
 * hook `_transform` with all three arguments. `converter_options` builds the keywords a converter
 * receives. `to_transform_result` turns a converter's text result into the TransformResult the
 * hook returns.
 */
#include "vexo_multimodal/modality_transformer/image_modality_transformer/image_modality_transformer.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "vexo_multimodal/utils/converter_result_utils.h"

namespace vexo_multimodal::modality_transformer {

namespace detail {

vexo::Kwargs converter_options(vexo::Value query, vexo::Kwargs kwargs) {
  // Checked first because the loop below uses `set`, which would otherwise quietly replace the
  // query with the keyword's value.
  if (kwargs.contains("query"))
    throw vexo_core::TypeError("convert() got multiple values for keyword argument 'query'");
  // The query is stored even when it is null, so the converter always finds a "query" key, placed
  // first in order.
  vexo::Kwargs options{{"query", std::move(query)}};
  for (auto& [key, value] : kwargs) options.set(key, std::move(value));
  return options;
}

TransformResult to_transform_result(const schema::TextResult& text_result, std::string route) {
  // `route` is copied into the map, not moved, because the caption extraction below still needs
  // it.
  vexo::Map fields{{"result", text_result.result}, {"tag", text_result.tag}, {"route", route}};
  fields.set("captions", utils::extract_captions_from_result(text_result, route));
  fields.set("text_repr", utils::extract_text_repr_from_result(text_result));
  TransformResult result = TransformResult::model_validate(fields);
  // Assigned after validation so the result carries the converter's own metadata object.
  result.metadata = text_result.metadata;
  // Marks metadata as set, because it was assigned directly and never passed through
  // `model_validate`.
  result.mark_set("metadata");
  return result;
}

}  // namespace detail

asio::awaitable<TransformResult> ImageModalityTransformer::transform(vexo::Value source,
                                                                     vexo::Value query,
                                                                     vexo::Kwargs kwargs) {
  // The check runs before the hook, so a refused source never reaches `_transform`.
  if (!source.is_string() && !source.is_bytes())
    throw vexo_core::TypeError("Expected str or bytes, but got " + source.type_name());
  co_return co_await _transform(std::move(source), std::move(query), std::move(kwargs));
}

asio::awaitable<TransformResult> ImageModalityTransformer::_transform(vexo::Value, vexo::Value,
                                                                      vexo::Kwargs) {
  throw vexo_core::NotImplementedError("");
  co_return TransformResult{};
}

}  // namespace vexo_multimodal::modality_transformer
