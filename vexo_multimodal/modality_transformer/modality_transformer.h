// The root of every modality transformer: a pipeline component that turns
// one media source (bytes, or text such as a path or URL), with an optional
// query as context, into a TransformResult.
//
//   class Shouter : public BaseModalityTransformer {
//    public:
//     asio::awaitable<TransformResult> transform(vexo::Value source, vexo::Value query = {},
//                                                vexo::Kwargs kwargs = {}) override;
//   };
//   vexo::Value out = co_await shouter.run({{"source", vexo::Bytes(png)}, {"query", "why?"}});
//   auto result = vexo::records::record_cast<TransformResult>(out);
//
// As a component, `run` awaits `_run`, which needs a "source" input (a
// plain vexo_core::ValueError otherwise, before anything else happens),
// awaits `transform` with "source", "query" (null when absent) and every
// other input as a keyword, and returns the result as a record handle.
// Errors of `transform` pass unchanged.
#pragma once

#include <asio/awaitable.hpp>

#include "platform/vexo_core/schema/component.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_transformer/schema/transform_result.h"

namespace vexo_multimodal::modality_transformer {

namespace detail {
inline constexpr const char* MISSING_SOURCE_MESSAGE =
    "The input kwargs for modality transformer must include a `source` key.";
}  // namespace detail

class BaseModalityTransformer : public vexo_core::Component {
 public:
  // Transforms `source` (bytes or text) with `query` (text or null) as the
  // context; `kwargs` are options of the concrete transformer and of its
  // converter. The root's own body, reached only by an explicit
  // BaseModalityTransformer::transform call, throws
  // vexo_core::NotImplementedError without a message.
  virtual asio::awaitable<TransformResult> transform(vexo::Value source, vexo::Value query = {},
                                                     vexo::Kwargs kwargs = {}) = 0;

 protected:
  BaseModalityTransformer() = default;

  // The pipeline entry: the "source" check, then `transform`.
  asio::awaitable<vexo::Value> _run(vexo::Kwargs inputs) override;
};

}  // namespace vexo_multimodal::modality_transformer
