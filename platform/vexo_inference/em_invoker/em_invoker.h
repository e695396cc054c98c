// The base of embedding invokers: one awaitable call that turns texts (and,
// for multimodal models, images) into vectors, with the invoker's retry
// settings (a time limit per attempt, retries with exponential back-off on
// time-outs, connection failures, rate limits and server errors).
//
//   std::shared_ptr<vexo_inference::BaseEMInvoker> em = build_em_invoker(kwargs);
//   std::vector<vexo_inference::Embedding> v =
//       co_await em->invoke({std::string("a bar chart"), image_attachment});
//   vexo_inference::Embedding one = co_await em->invoke_one(std::string("a table"));
//
// Failures are the invoker errors of platform/vexo_inference/exceptions.h; an
// input the model cannot embed (an image for a text-only model) raises
// OperationUnsupportedError before any request. Cancelling the awaiting
// coroutine stops the attempt and any back-off wait.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "platform/vexo_core/retry.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "platform/vexo_inference/schema/model_id.h"
#include "support/value/value.h"

namespace vexo_inference {

// One embedding vector.
using Embedding = std::vector<float>;
// What can be embedded: a text or an attachment (an image).
using EMInput = std::variant<std::string, AttachmentPtr>;

class BaseEMInvoker {
 public:
  virtual ~BaseEMInvoker();
  BaseEMInvoker(const BaseEMInvoker&) = delete;
  BaseEMInvoker& operator=(const BaseEMInvoker&) = delete;

  // The concrete class name; the tag of its error messages.
  const std::string& class_name() const { return class_name_; }
  const ModelId& model_id() const { return model_id_; }
  std::string model_name() const { return model_id_.name.value_or(""); }
  const vexo_core::RetryConfig& retry_config() const { return retry_config_; }
  // Whether attachments can be embedded (texts always can).
  virtual bool embeds_attachments() const = 0;

  // One vector per input, in order. Inputs go to the provider in requests of
  // at most max_inputs_per_request(); each request makes up to
  // 1 + retry_config().max_retries attempts. An empty list sends nothing.
  asio::awaitable<std::vector<Embedding>> invoke(std::vector<EMInput> inputs);
  // The vector of one input.
  asio::awaitable<Embedding> invoke_one(EMInput input);

  // An object handle named "BaseEMInvoker", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<BaseEMInvoker> invoker);
  static std::shared_ptr<BaseEMInvoker> from_value(const vexo::Value& value);

 protected:
  BaseEMInvoker(std::string class_name, ModelId model_id, vexo_core::RetryConfig retry_config,
                std::size_t max_inputs_per_request);

  // One attempt for `inputs` (never more than max_inputs_per_request()),
  // returning one vector per input. It enforces
  // retry_config().attempt_timeout() itself and reports failures as invoker
  // errors.
  virtual asio::awaitable<std::vector<Embedding>> invoke_attempt(
      std::span<const EMInput> inputs) = 0;
  std::size_t max_inputs_per_request() const { return max_inputs_per_request_; }

 private:
  std::string class_name_;
  ModelId model_id_;
  vexo_core::RetryConfig retry_config_;
  std::size_t max_inputs_per_request_;
};

using EMInvokerPtr = std::shared_ptr<BaseEMInvoker>;

}  // namespace vexo_inference
