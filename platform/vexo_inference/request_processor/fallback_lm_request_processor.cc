/*
 * Runs the base processing and, only when it fails with an invoker error, tries each fallback
 * processor in list order. The first fallback that succeeds gives the result. If every fallback
 * fails, the primary error is rethrown. Cancellation is always rethrown at once.
 */
#include "platform/vexo_inference/request_processor/fallback_lm_request_processor.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "platform/vexo_inference/exceptions.h"

namespace vexo_inference {
namespace {

// The logger is fetched once, on first use, and then shared by every call.
const std::shared_ptr<vexo_core::Logger>& logger() {
  static const auto log = vexo_core::LoggerManager().get_logger("vexo_inference.request_processor");
  return log;
}

// An error counts as an invoker error when rethrowing it is caught as BaseInvokerError or a type
// derived from it.
bool is_invoker_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BaseInvokerError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

FallbackLMRequestProcessor::FallbackLMRequestProcessor(std::shared_ptr<PromptBuilder> prompt_builder_in,
                                                       std::shared_ptr<BaseLMInvoker> lm_invoker_in,
                                                       std::vector<LMRequestProcessorPtr> fallbacks_in,
                                                       OutputParser output_parser_in)
    : LMRequestProcessor(std::move(prompt_builder_in), std::move(lm_invoker_in), output_parser_in),
      fallbacks(std::move(fallbacks_in)) {
  for (const auto& f : fallbacks)
    if (!f) throw vexo_core::TypeError("FallbackLMRequestProcessor fallbacks must not be null");
}

asio::awaitable<LMOutput> FallbackLMRequestProcessor::process(vexo::Map prompt_variables,
                                                              ProcessOptions options) {
  std::exception_ptr primary;
  try {
    // Copies are used so that the original variables and options stay intact for each fallback.
    vexo::Map variables = prompt_variables;
    ProcessOptions first = options;
    co_return co_await LMRequestProcessor::process(std::move(variables), std::move(first));
  } catch (...) {
    primary = std::current_exception();
  }
  // Any error that is not an invoker error, such as a missing prompt key, propagates without
  // trying the fallbacks.
  if (vexo_core::is_cancellation(primary) || !is_invoker_error(primary)) std::rethrow_exception(primary);
  // Copied: a fallback may be removed from the list while another awaits.
  const std::vector<LMRequestProcessorPtr> chain = fallbacks;
  for (std::size_t index = 0; index < chain.size(); ++index) {
    const LMRequestProcessorPtr& fallback = chain[index];
    if (!fallback) {
      // Put in the public list after construction: passed over like a
      // fallback that fails.
      logger()->warning("FallbackLMRequestProcessor skips fallback %s: it is null.", std::to_string(index));
      continue;
    }
    std::exception_ptr failed;
    try {
      vexo::Map variables = prompt_variables;
      ProcessOptions again = options;
      co_return co_await fallback->process(std::move(variables), std::move(again));
    } catch (...) {
      failed = std::current_exception();
    }
    // A fallback failure of any kind, not only an invoker error, moves on to the next fallback;
    // only cancellation stops the chain.
    if (vexo_core::is_cancellation(failed)) std::rethrow_exception(failed);
  }
  // The fallbacks' own errors are dropped, and the caller sees the primary failure.
  std::rethrow_exception(primary);
}

}  // namespace vexo_inference
