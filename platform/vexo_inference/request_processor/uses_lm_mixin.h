// The mixin of components that talk to a language model through an
// LMRequestProcessor: from_lm_components joins a prompt builder and an
// invoker and constructs the component with the processor first.
//
//   class MyCaptioner : public vexo_inference::UsesLM {
//    public:
//     MyCaptioner(vexo_inference::LMRequestProcessorPtr lmrp, const vexo::Kwargs& extra);
//   };
//   auto c = vexo_inference::UsesLM::from_lm_components<MyCaptioner>(
//       prompt_builder, invoker, vexo::Kwargs{{"formatter", f}});
//
// The further arguments go to T's constructor unchanged (keyword arguments
// or T's options struct). Merge keyword sources with merge_kwargs() so that
// a keyword given twice raises vexo_core::TypeError.
#pragma once

#include <memory>
#include <utility>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_inference/utils/kwargs.h"

namespace vexo_inference {

class UsesLM {
 public:
  template <class T, class... Args>
  static std::shared_ptr<T> from_lm_components(std::shared_ptr<PromptBuilder> prompt_builder,
                                               std::shared_ptr<BaseLMInvoker> lm_invoker,
                                               Args&&... args) {
    auto processor =
        std::make_shared<LMRequestProcessor>(std::move(prompt_builder), std::move(lm_invoker));
    return std::make_shared<T>(std::move(processor), std::forward<Args>(args)...);
  }

 protected:
  UsesLM() = default;
  ~UsesLM() = default;
};

}  // namespace vexo_inference
