/*
 * Holds the provider-independent part of an invocation. `invoke` validates the messages and merges
 * hyperparameters. It then runs each subclass `invoke_attempt` under the retry loop, which uses
 * `is_retryable` to decide whether to try again. After each attempt it fills in
 * `structured_output`, either from the response schema or from the "json" transformer.
 */
#include "platform/vexo_inference/lm_invoker/lm_invoker.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/utils/json_answer.h"
#include "platform/vexo_inference/utils/retry_loop.h"
#include "support/json_repair/json_repair.h"

namespace vexo_inference {

BaseLMInvoker::BaseLMInvoker(std::string class_name, ModelId model_id,
                             vexo_core::RetryConfig retry_config,
                             vexo::Map default_hyperparameters)
    : class_name_(std::move(class_name)),
      model_id_(std::move(model_id)),
      retry_config_(std::move(retry_config)),
      default_hyperparameters_(std::move(default_hyperparameters)) {}

BaseLMInvoker::~BaseLMInvoker() = default;

bool BaseLMInvoker::is_retryable(const std::exception_ptr& error) const {
  return is_transient_invoker_error(error);
}

// An empty name turns the transformer off; "json" is the only other value accepted.
void BaseLMInvoker::set_output_transformer(std::string name) {
  if (!name.empty() && name != "json") {
    throw vexo_core::ValueError("Unsupported output_transformer '" + name +
                                "': the supported transformer is 'json'.");
  }
  output_transformer_ = std::move(name);
}

asio::awaitable<LMOutput> BaseLMInvoker::invoke(std::vector<Message> messages,
                                                InvokeOptions options) {
  // Null attachments are rejected before the first attempt, so this error is never retried.
  for (const Message& message : messages) {
    for (const ContentItem& item : message.contents) {
      if (const auto* attachment = std::get_if<AttachmentPtr>(&item); attachment && !*attachment)
        throw vexo_core::ValueError(class_name_ + " cannot send a null attachment.");
    }
  }
  // Hyperparameters passed in the call override the defaults key by key.
  vexo::Map hyperparameters = default_hyperparameters_;
  hyperparameters.update(options.hyperparameters);
  // The lambda captures by reference. `messages` and `hyperparameters` live in this coroutine
  // frame, which outlasts every retried attempt.
  const auto attempt = [&]() -> asio::awaitable<LMOutput> {
    LMOutput out = co_await invoke_attempt(messages, hyperparameters);
    // With a response schema, `structured_output` becomes null when there is no text, whatever the
    // subclass set.
    if (response_schema_) out.structured_output = out.text ? parse_json_answer(*out.text) : nullptr;
    // The JSON repair runs only when the schema path left nothing, for example when there is no
    // schema or the text did not parse.
    if (output_transformer_ == "json" && out.text && out.structured_output.is_null()) {
      out.structured_output = vexo::repair_json(*out.text);
    }
    co_return out;
  };
  const auto retryable = [this](const std::exception_ptr& e) { return is_retryable(e); };
  co_return co_await detail::with_retries(retry_config_, retryable, attempt);
}

vexo::Value BaseLMInvoker::to_value(std::shared_ptr<BaseLMInvoker> invoker) {
  return vexo::Value::object(std::move(invoker), "BaseLMInvoker");
}

std::shared_ptr<BaseLMInvoker> BaseLMInvoker::from_value(const vexo::Value& value) {
  return value.object_as<BaseLMInvoker>();
}

}  // namespace vexo_inference
