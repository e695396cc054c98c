// An in-process embedding invoker for tests and benchmarks: it answers at
// once, without HTTP, and records the size of every call.
//
//   auto em = std::make_shared<vexo::testing::InstantEMInvoker>(basis.text_function(),
//                                                              basis.of("chart"));
//   em->calls();   // inputs per invoker attempt, in order
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vexo_inference/em_invoker/em_invoker.h"

namespace vexo::testing {

class InstantEMInvoker : public vexo_inference::BaseEMInvoker {
 public:
  using TextFunction = std::function<vexo_inference::Embedding(const std::string&)>;

  // Texts embed as `text_vector` says ({1, 0} without one), attachments as
  // `image_vector`.
  explicit InstantEMInvoker(TextFunction text_vector = {},
                            vexo_inference::Embedding image_vector = {1.f, 0.f})
      : BaseEMInvoker("InstantEMInvoker",
                      vexo_inference::ModelId::model_construct("instant", std::nullopt, "instant"),
                      {}, 1u << 20),
        text_vector_(std::move(text_vector)),
        image_vector_(std::move(image_vector)) {}

  bool embeds_attachments() const override { return true; }
  void image_vector(vexo_inference::Embedding v) {
    std::lock_guard lock(mutex_);
    image_vector_ = std::move(v);
  }
  std::vector<std::size_t> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 protected:
  asio::awaitable<std::vector<vexo_inference::Embedding>> invoke_attempt(
      std::span<const vexo_inference::EMInput> inputs) override {
    std::vector<vexo_inference::Embedding> out;
    out.reserve(inputs.size());
    std::lock_guard lock(mutex_);
    calls_.push_back(inputs.size());
    for (const auto& input : inputs) {
      if (const auto* text = std::get_if<std::string>(&input))
        out.push_back(text_vector_ ? text_vector_(*text) : vexo_inference::Embedding{1.f, 0.f});
      else
        out.push_back(image_vector_);
    }
    co_return out;
  }

 private:
  mutable std::mutex mutex_;
  TextFunction text_vector_;
  vexo_inference::Embedding image_vector_;
  std::vector<std::size_t> calls_;
};

}  // namespace vexo::testing
