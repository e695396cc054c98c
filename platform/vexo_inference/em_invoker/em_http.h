// Shared parts of the HTTP embedding invokers (for their .cc files only).
#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "platform/vexo_inference/em_invoker/em_invoker.h"
#include "support/http/http.h"

namespace vexo_inference::detail {

// Sends one attempt (no redirects, the per-attempt time limit of the retry
// settings) and returns the reply's JSON object. A status outside 2xx raises
// the invoker error of that status; a reply that is not a JSON object raises
// InvokerRuntimeError. `secret` never reaches a message.
asio::awaitable<nlohmann::ordered_json> send_for_json(const BaseEMInvoker& invoker,
                                                      vexo::http::Request request,
                                                      const std::string& secret);

// The numbers of a JSON array as one vector; InvokerRuntimeError naming
// `what` when it is not a non-empty array of numbers.
Embedding read_vector(const std::string& invoker, const nlohmann::ordered_json* array,
                      const char* what);

}  // namespace vexo_inference::detail
