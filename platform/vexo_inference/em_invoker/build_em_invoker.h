// Builds an embedding invoker from keyword arguments.
//
//   auto em = vexo_inference::build_em_invoker({
//       {"model_id", "twelvelabs/marengo3.0"},
//       {"config", vexo::Map{{"retry_config", vexo::Map{{"max_attempts", 2}, {"timeout", 300}}}}}});
//
// Keywords:
//   "model_id"     text ("provider/model", "provider/base_url:model") or a
//                  ModelId object handle; required.
//   "credentials"  the API key (text). Absent: TWELVELABS_API_KEY for
//                  "twelvelabs", OPENAI_API_KEY for the others.
//   "config"       a mapping: "retry_config" (a RetryConfig handle or a
//                  mapping; absent, null or empty: the defaults) and
//                  "base_url" (the endpoint; wins over the model id's base
//                  URL and the TWELVELABS_BASE_URL / OPENAI_BASE_URL settings).
// Providers: "twelvelabs" (texts and images, TwelveLabsEMInvoker), "openai"
// and "openai-compatible" (texts, OpenAIEMInvoker).
//
// Building sends nothing. Errors: unknown or wrongly typed keywords raise
// vexo_core::TypeError; an unparsable model id, an unsupported provider,
// invalid retry settings or a missing key for a provider's default endpoint
// raise vexo_core::ValueError. Keys never reach a message or a log.
#pragma once

#include <memory>

#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "support/value/value.h"

namespace vexo_inference {

std::shared_ptr<BaseEMInvoker> build_em_invoker(const vexo::Kwargs& kwargs);

}  // namespace vexo_inference
