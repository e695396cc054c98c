/*
 * Wraps an embedding invoker so the router can embed batches of texts and single attachments. Also
 * converts shared encoders to and from vexo::Value object handles, so they can be passed as
 * keyword arguments.
 */
#include "platform/vexo_pipeline/router/aurelio_semantic_router/encoders.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"

namespace vexo_pipeline {

// Requiring the invoker here lets encode() call it without checking.
EMInvokerEncoder::EMInvokerEncoder(EMInvokerEncoderOptions options)
    : em_invoker_(std::move(options.em_invoker)) {
  if (!em_invoker_) throw vexo_core::ValueError("EMInvokerEncoder needs an embedding invoker.");
}

asio::awaitable<std::vector<vexo_inference::Embedding>> EMInvokerEncoder::encode(
    std::vector<std::string> texts) {
  // Each text is moved into an EMInput in the same order, so a single invoke call covers the whole
  // batch.
  std::vector<vexo_inference::EMInput> inputs(std::make_move_iterator(texts.begin()),
                                              std::make_move_iterator(texts.end()));
  co_return co_await em_invoker_->invoke(std::move(inputs));
}

asio::awaitable<vexo_inference::Embedding> EMInvokerEncoder::encode(
    vexo_inference::AttachmentPtr attachment) {
  co_return co_await em_invoker_->invoke_one(std::move(attachment));
}

vexo::Value EMInvokerEncoder::to_value(std::shared_ptr<EMInvokerEncoder> encoder) {
  return vexo::Value::object(std::move(encoder), "EMInvokerEncoder");
}

// from_preset treats a null result as a wrongly typed "encoder" keyword.
std::shared_ptr<EMInvokerEncoder> EMInvokerEncoder::from_value(const vexo::Value& value) {
  return value.object_as<EMInvokerEncoder>();
}

}  // namespace vexo_pipeline
