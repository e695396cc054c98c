// A prompt builder joined with a language-model invoker: process() renders
// the prompts from the variables, sends them with the extra contents and
// returns the model's answer.
//
//   auto lmrp = std::make_shared<vexo_inference::LMRequestProcessor>(prompt_builder, invoker);
//   vexo_inference::LMOutput out = co_await lmrp->process(
//       {{"filename", "a.png"}}, {.extra_contents = {image}});
//
// A variable without value or default raises vexo_core::ValueError
// ("Missing required keys: ..."); the invoker's errors (time-outs included,
// as APITimeoutError) pass unchanged.
#pragma once

#include <memory>
#include <vector>

// After a standard header: asio's allocator choice depends on the
// standard library's configuration macros being defined already.
#include <asio/awaitable.hpp>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "platform/vexo_inference/prompt_builder/prompt_builder.h"
#include "platform/vexo_inference/schema/lm_output.h"
#include "platform/vexo_inference/schema/message.h"
#include "support/value/value.h"

namespace vexo_inference {

struct ProcessOptions {
  // Attachments and texts sent after the rendered user prompt, in order.
  std::vector<ContentItem> extra_contents{};
  // The caller's event emitter (an object handle), or null.
  vexo::Value event_emitter{};
  // Set over the invoker's default hyper-parameters for this call.
  vexo::Map hyperparameters{};
};

// Parses the answer text into LMOutput::structured_output.
enum class OutputParser { kNone, kJson };

class LMRequestProcessor {
 public:
  // Throws vexo_core::TypeError when either part is null.
  LMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder,
                     std::shared_ptr<BaseLMInvoker> lm_invoker,
                     OutputParser output_parser = OutputParser::kNone);
  virtual ~LMRequestProcessor();

  // Read afresh by every call: replacing either takes effect on the next
  // (one replaced by null makes the call raise the constructor's TypeError).
  std::shared_ptr<PromptBuilder> prompt_builder;
  std::shared_ptr<BaseLMInvoker> lm_invoker;
  OutputParser output_parser;

  virtual asio::awaitable<LMOutput> process(vexo::Map prompt_variables,
                                            ProcessOptions options = {});

  // An object handle named "LMRequestProcessor", and back (nullptr for any other value).
  static vexo::Value to_value(std::shared_ptr<LMRequestProcessor> processor);
  static std::shared_ptr<LMRequestProcessor> from_value(const vexo::Value& value);
};

using LMRequestProcessorPtr = std::shared_ptr<LMRequestProcessor>;

}  // namespace vexo_inference
