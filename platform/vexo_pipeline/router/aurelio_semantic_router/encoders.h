// The encoder of the semantic router: texts and attachments to vectors
// through an embedding invoker.
//
//   auto encoder = std::make_shared<vexo_pipeline::EMInvokerEncoder>(
//       vexo_pipeline::EMInvokerEncoderOptions{.em_invoker = em});
//   auto vectors = co_await encoder->encode({"a bar chart", "a table"});
//   auto image = co_await encoder->encode(attachment);
//
// The invoker's errors pass unchanged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "support/value/value.h"

namespace vexo_pipeline {

struct EMInvokerEncoderOptions {
  vexo_inference::EMInvokerPtr em_invoker{};
};

class EMInvokerEncoder {
 public:
  // Throws vexo_core::ValueError for a null invoker.
  explicit EMInvokerEncoder(EMInvokerEncoderOptions options);

  const vexo_inference::EMInvokerPtr& em_invoker() const { return em_invoker_; }

  // One vector per text, in one invoker call.
  asio::awaitable<std::vector<vexo_inference::Embedding>> encode(std::vector<std::string> texts);
  asio::awaitable<vexo_inference::Embedding> encode(vexo_inference::AttachmentPtr attachment);

  // An object handle named "EMInvokerEncoder", and back.
  static vexo::Value to_value(std::shared_ptr<EMInvokerEncoder> encoder);
  static std::shared_ptr<EMInvokerEncoder> from_value(const vexo::Value& value);

 private:
  vexo_inference::EMInvokerPtr em_invoker_;
};

using EMInvokerEncoderPtr = std::shared_ptr<EMInvokerEncoder>;

}  // namespace vexo_pipeline
