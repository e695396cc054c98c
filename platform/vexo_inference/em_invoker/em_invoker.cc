#include "platform/vexo_inference/em_invoker/em_invoker.h"

#include <algorithm>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/utils/retry_loop.h"

namespace vexo_inference {

BaseEMInvoker::BaseEMInvoker(std::string class_name, ModelId model_id,
                             vexo_core::RetryConfig retry_config,
                             std::size_t max_inputs_per_request)
    : class_name_(std::move(class_name)),
      model_id_(std::move(model_id)),
      retry_config_(std::move(retry_config)),
      max_inputs_per_request_(std::max<std::size_t>(1, max_inputs_per_request)) {}

BaseEMInvoker::~BaseEMInvoker() = default;

asio::awaitable<std::vector<Embedding>> BaseEMInvoker::invoke(std::vector<EMInput> inputs) {
  for (const EMInput& input : inputs) {
    const auto* attachment = std::get_if<AttachmentPtr>(&input);
    if (attachment && !*attachment)
      throw vexo_core::ValueError(class_name_ + " cannot embed a null attachment.");
    if (attachment && !embeds_attachments())
      throw OperationUnsupportedError(class_name_,
                                      "This model embeds texts only, not attachments.");
  }
  std::vector<Embedding> out;
  out.reserve(inputs.size());
  const std::span<const EMInput> all(inputs);
  for (std::size_t start = 0; start < all.size(); start += max_inputs_per_request_) {
    const std::span<const EMInput> chunk =
        all.subspan(start, std::min(max_inputs_per_request_, all.size() - start));
    const auto attempt = [&]() -> asio::awaitable<std::vector<Embedding>> {
      std::vector<Embedding> vectors = co_await invoke_attempt(chunk);
      if (vectors.size() != chunk.size())
        throw InvokerRuntimeError(class_name_, "The reply holds " + std::to_string(vectors.size()) +
                                                   " embeddings for " +
                                                   std::to_string(chunk.size()) + " inputs.");
      co_return vectors;
    };
    std::vector<Embedding> vectors =
        co_await detail::with_retries(retry_config_, is_transient_invoker_error, attempt);
    for (Embedding& v : vectors) out.push_back(std::move(v));
  }
  co_return out;
}

asio::awaitable<Embedding> BaseEMInvoker::invoke_one(EMInput input) {
  std::vector<EMInput> inputs;
  inputs.push_back(std::move(input));
  std::vector<Embedding> vectors = co_await invoke(std::move(inputs));
  co_return std::move(vectors.front());
}

vexo::Value BaseEMInvoker::to_value(std::shared_ptr<BaseEMInvoker> invoker) {
  return vexo::Value::object(std::move(invoker), "BaseEMInvoker");
}

std::shared_ptr<BaseEMInvoker> BaseEMInvoker::from_value(const vexo::Value& value) {
  return value.object_as<BaseEMInvoker>();
}

}  // namespace vexo_inference
