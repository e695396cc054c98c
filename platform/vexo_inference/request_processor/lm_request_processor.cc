/*
 * Implements LMRequestProcessor. Construction and every process() call pass both parts through
 * require_parts, so a null part fails with the same TypeError at either point. process() renders
 * the messages from a copy of the builder, moves the per-call hyper-parameters and event emitter
 * into InvokeOptions, and awaits the invoker. For the JSON parser it then fills structured_output
 * from the answer text. to_value and from_value wrap the processor as an object handle and back.
 */
#include "platform/vexo_inference/request_processor/lm_request_processor.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/utils/json_answer.h"

namespace vexo_inference {
namespace {

void require_parts(const std::shared_ptr<PromptBuilder>& prompt_builder,
                   const std::shared_ptr<BaseLMInvoker>& lm_invoker) {
  if (!prompt_builder) throw vexo_core::TypeError("LMRequestProcessor needs a prompt builder");
  if (!lm_invoker) throw vexo_core::TypeError("LMRequestProcessor needs an LM invoker");
}

}  // namespace

LMRequestProcessor::LMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder_in,
                                       std::shared_ptr<BaseLMInvoker> lm_invoker_in,
                                       OutputParser output_parser_in)
    : prompt_builder(std::move(prompt_builder_in)),
      lm_invoker(std::move(lm_invoker_in)),
      output_parser(output_parser_in) {
  require_parts(prompt_builder, lm_invoker);
}

LMRequestProcessor::~LMRequestProcessor() = default;

asio::awaitable<LMOutput> LMRequestProcessor::process(vexo::Map prompt_variables,
                                                      ProcessOptions options) {
  // Copies keep both parts alive for the whole call, even when the
  // attributes are replaced meanwhile.
  const auto builder = prompt_builder;
  const auto invoker = lm_invoker;
  // Repeated here because both fields are public. It runs before format() and invoke(), so a part
  // nulled after construction sends nothing.
  require_parts(builder, invoker);
  std::vector<Message> messages = builder->format(prompt_variables, options.extra_contents);
  // Named, not a temporary inside the co_await expression: g++ 12 may
  // destroy such temporaries twice.
  InvokeOptions invoke_options;
  invoke_options.hyperparameters = std::move(options.hyperparameters);
  invoke_options.event_emitter = std::move(options.event_emitter);
  LMOutput out = co_await invoker->invoke(std::move(messages), std::move(invoke_options));
  // Skipped when the answer has no text; otherwise text that does not parse leaves
  // structured_output null, as the JSON parser test shows.
  if (output_parser == OutputParser::kJson && out.text)
    out.structured_output = parse_json_answer(*out.text);
  co_return out;
}

vexo::Value LMRequestProcessor::to_value(std::shared_ptr<LMRequestProcessor> processor) {
  return vexo::Value::object(std::move(processor), "LMRequestProcessor");
}

std::shared_ptr<LMRequestProcessor> LMRequestProcessor::from_value(const vexo::Value& value) {
  return value.object_as<LMRequestProcessor>();
}

}  // namespace vexo_inference
