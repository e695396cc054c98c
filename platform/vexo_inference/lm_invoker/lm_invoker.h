// The base of language-model invokers: one awaitable call that sends chat
// messages to a model and returns its answer, with the invoker's retry
// settings (a time limit per attempt, retries with exponential back-off on
// time-outs, connection failures, rate limits and server errors).
//
//   std::shared_ptr<vexo_inference::BaseLMInvoker> invoker = build_lm_invoker(kwargs);
//   vexo_inference::LMOutput out = co_await invoker->invoke(messages);
//
// Failures are the invoker errors of platform/vexo_inference/exceptions.h.
// Cancelling the awaiting coroutine stops the attempt and any back-off wait.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/schema/lm_output.h"
#include "platform/vexo_inference/schema/message.h"
#include "platform/vexo_inference/schema/model_id.h"
#include "platform/vexo_inference/schema/response_schema.h"
#include "support/value/value.h"

namespace vexo_inference {

struct InvokeOptions {
  // Set over the invoker's default hyper-parameters for this call.
  vexo::Map hyperparameters{};
  // The caller's event emitter (an object handle), or null. Carried for
  // invokers that stream events; the HTTP invokers send none.
  vexo::Value event_emitter{};
};

class BaseLMInvoker {
 public:
  virtual ~BaseLMInvoker();
  BaseLMInvoker(const BaseLMInvoker&) = delete;
  BaseLMInvoker& operator=(const BaseLMInvoker&) = delete;

  // The concrete class name; the tag of its error messages.
  const std::string& class_name() const { return class_name_; }
  const ModelId& model_id() const { return model_id_; }
  std::string model_name() const { return model_id_.name.value_or(""); }
  const vexo_core::RetryConfig& retry_config() const { return retry_config_; }
  const vexo::Map& default_hyperparameters() const { return default_hyperparameters_; }

  // The structured answer asked for, or null. With one, the provider is
  // asked for JSON of that shape and every answer's text is parsed into
  // structured_output (null when it holds no JSON, or when there is no text).
  const ResponseSchemaPtr& response_schema() const { return response_schema_; }
  // Accepted for callers that ask for it: outputs always carry token usage
  // and finish details.
  bool output_analytics() const { return output_analytics_; }

  // How a successful answer's text also becomes LMOutput::structured_output:
  // "" (it does not) or "json" (read leniently by vexo::repair_json).
  const std::string& output_transformer() const { return output_transformer_; }
  // Throws vexo_core::ValueError for any other name.
  void set_output_transformer(std::string name);

  // Makes up to 1 + retry_config().max_retries attempts. A null attachment in
  // any message raises vexo_core::ValueError before the first.
  asio::awaitable<LMOutput> invoke(std::vector<Message> messages, InvokeOptions options = {});

  // An object handle named "BaseLMInvoker", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<BaseLMInvoker> invoker);
  static std::shared_ptr<BaseLMInvoker> from_value(const vexo::Value& value);

 protected:
  BaseLMInvoker(std::string class_name, ModelId model_id, vexo_core::RetryConfig retry_config,
                vexo::Map default_hyperparameters);
  // Set by the concrete constructors from their options.
  void set_structured_output(ResponseSchemaPtr response_schema, bool output_analytics) {
    response_schema_ = std::move(response_schema);
    output_analytics_ = output_analytics;
  }

  // One attempt with the merged hyper-parameters. It enforces
  // retry_config().attempt_timeout() itself and reports failures as invoker
  // errors.
  virtual asio::awaitable<LMOutput> invoke_attempt(const std::vector<Message>& messages,
                                                   const vexo::Map& hyperparameters) = 0;
  // Whether a failed attempt is worth another: APITimeoutError,
  // APIConnectionError, ProviderRateLimitError, ProviderOverloadedError and
  // ProviderInternalError are.
  virtual bool is_retryable(const std::exception_ptr& error) const;

 private:
  std::string class_name_;
  ModelId model_id_;
  vexo_core::RetryConfig retry_config_;
  vexo::Map default_hyperparameters_;
  ResponseSchemaPtr response_schema_;
  bool output_analytics_ = false;
  std::string output_transformer_;
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

}  // namespace vexo_inference
