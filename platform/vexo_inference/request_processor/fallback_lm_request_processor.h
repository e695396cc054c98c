// A request processor with fallbacks: when its own call fails with an
// invoker error, the fallback processors are tried in order with the same
// prompt variables and options, and the first answer wins.
//
//   auto lmrp = std::make_shared<vexo_inference::FallbackLMRequestProcessor>(
//       prompt_builder, primary_invoker,
//       std::vector<vexo_inference::LMRequestProcessorPtr>{backup_processor});
//   vexo_inference::LMOutput out = co_await lmrp->process(variables, options);
//
// Only invoker errors (BaseInvokerError and its kinds) of the primary call
// start the fallbacks; cancellation, a missing prompt variable and any other
// error pass unchanged. When every fallback fails too, the primary's error
// is raised. A null put into `fallbacks` after construction is skipped with
// a warning on the logger "vexo_inference.request_processor". With no
// fallbacks it behaves as an LMRequestProcessor.
#pragma once

#include <memory>
#include <vector>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"

namespace vexo_inference {

class FallbackLMRequestProcessor : public LMRequestProcessor {
 public:
  // Throws vexo_core::TypeError when either part or a fallback is null.
  FallbackLMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder,
                             std::shared_ptr<BaseLMInvoker> lm_invoker,
                             std::vector<LMRequestProcessorPtr> fallbacks = {},
                             OutputParser output_parser = OutputParser::kNone);

  std::vector<LMRequestProcessorPtr> fallbacks;

  asio::awaitable<LMOutput> process(vexo::Map prompt_variables, ProcessOptions options = {}) override;
};

}  // namespace vexo_inference
