// Builds a language-model invoker from keyword arguments.
//
//   auto invoker = vexo_inference::build_lm_invoker({
//       {"model_id", "google/gemini-2.5-flash"},
//       {"credentials", api_key},
//       {"config", vexo::Map{{"retry_config", vexo::Map{{"timeout", 300}, {"max_retries", 3}}}}}});
//
// Keywords:
//   "model_id"     text ("provider/model", "provider/base_url:model") or a
//                  ModelId object handle; required.
//   "credentials"  an API key (text). For "google" also a service-account
//                  key: a path to its JSON file (a name ending in ".json" or
//                  an existing file) or its contents as a mapping.
//                  Absent: OPENAI_API_KEY or GOOGLE_API_KEY.
//   "config"       a mapping: "retry_config" (a RetryConfig handle or a
//                  mapping; absent or null: the defaults), "base_url" (the
//                  endpoint; wins over the base URL of the model id),
//                  "default_hyperparameters" (a mapping sent with every call),
//                  "response_schema" (a ResponseSchema handle: the answer is
//                  asked for as JSON of that schema and parsed into
//                  structured_output), "output_analytics" (bool; outputs
//                  always carry usage and finish details),
//                  "output_transformer" ("json": the answer text is also read
//                  leniently into LMOutput::structured_output; any other text
//                  raises vexo_core::ValueError).
// Providers: "openai", "openai-chat-completions", "openai-compatible"
// (chat completions) and "google" (Gemini).
//
// Errors: unknown or wrongly typed keywords raise vexo_core::TypeError; an
// unparsable model id, an unsupported provider, invalid retry settings or
// missing OpenAI credentials raise vexo_core::ValueError; an unreadable key
// file raises vexo_core::FileNotFoundError, unusable key contents
// vexo::google::CredentialsError (a ValueError). A Google invoker without any
// credentials is built; its calls raise InvokerRuntimeError.
#pragma once

#include <memory>

#include "platform/vexo_inference/lm_invoker/lm_invoker.h"
#include "support/value/value.h"

namespace vexo_inference {

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const vexo::Kwargs& kwargs);

}  // namespace vexo_inference
