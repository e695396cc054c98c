// A request processor for benchmarks that renders the prompts as the real
// processor does and then answers `answer` at once, so a converter's own
// cost is measured without a model.
//
//   auto processor = std::make_shared<vexo_bench::InstantProcessor>(
//       preset->lm_request_processor->prompt_builder, preset->lm_request_processor->lm_invoker,
//       R"({"captions": ["a cat"]})");
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"

namespace vexo_bench {

class InstantProcessor : public vexo_inference::LMRequestProcessor {
 public:
  InstantProcessor(std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder,
                   std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker, std::string answer)
      : LMRequestProcessor(std::move(prompt_builder), std::move(lm_invoker)),
        answer_(std::move(answer)) {}

  asio::awaitable<vexo_inference::LMOutput> process(vexo::Map variables,
                                                    vexo_inference::ProcessOptions options) override {
    benchmark::DoNotOptimize(prompt_builder->format(variables, options.extra_contents));
    co_return vexo_inference::LMOutput{.text = answer_};
  }

 private:
  std::string answer_;
};

}  // namespace vexo_bench
