/*
 * Implements the base transformer's placeholder transform and its pipeline entry, which splits
 * "source" and "query" out of the inputs and passes the rest to transform as keywords.
 */
#include "vexo_multimodal/modality_transformer/modality_transformer.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::modality_transformer {

asio::awaitable<TransformResult> BaseModalityTransformer::transform(vexo::Value, vexo::Value,
                                                                    vexo::Kwargs) {
  // The unreachable co_return keeps this body a coroutine, so the error is thrown when the
  // returned awaitable is awaited.
  throw vexo_core::NotImplementedError("");
  co_return TransformResult{};
}

asio::awaitable<vexo::Value> BaseModalityTransformer::_run(vexo::Kwargs inputs) {
  if (!inputs.contains("source")) throw vexo_core::ValueError(detail::MISSING_SOURCE_MESSAGE);
  vexo::Value source = std::move(inputs.at("source"));
  // An absent query becomes a null Value, not an error.
  vexo::Value query = inputs.get("query", vexo::Value());
  inputs.erase("source");
  inputs.erase("query");
  TransformResult result = co_await transform(std::move(source), std::move(query), std::move(inputs));
  co_return vexo::records::to_value(result);
}

}  // namespace vexo_multimodal::modality_transformer
