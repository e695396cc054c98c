#include "platform/vexo_inference/em_invoker/em_http.h"

#include <asio/this_coro.hpp>
#include <utility>

#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/http_invoker.h"

namespace vexo_inference::detail {

asio::awaitable<nlohmann::ordered_json> send_for_json(const BaseEMInvoker& invoker,
                                                      vexo::http::Request request,
                                                      const std::string& secret) {
  request.max_body_size = kMaxReplyBytes;
  // No temporaries inside co_await expressions: g++ 12 may destroy them twice.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  vexo::http::ClientOptions client_options;
  client_options.cookies = false;
  vexo::http::Client client(executor, client_options);
  const std::chrono::milliseconds timeout = invoker.retry_config().attempt_timeout();
  const vexo::http::Response response =
      co_await send(invoker.class_name(), client, std::move(request), timeout);
  if (response.status < 200 || response.status > 299)
    raise_status_error(invoker.class_name(), response.status,
                       read_provider_error(response.body, secret));
  nlohmann::ordered_json reply = nlohmann::ordered_json::parse(response.body, nullptr, false);
  if (reply.is_discarded() || !reply.is_object())
    raise_unreadable_reply(invoker.class_name(), "the reply is not a JSON object");
  co_return reply;
}

Embedding read_vector(const std::string& invoker, const nlohmann::ordered_json* array,
                      const char* what) {
  if (!array || !array->is_array() || array->empty())
    throw InvokerRuntimeError(invoker, std::string("The reply holds no ") + what + ".");
  Embedding out;
  out.reserve(array->size());
  for (const auto& x : *array) {
    if (!x.is_number())
      throw InvokerRuntimeError(invoker, std::string("The reply's ") + what +
                                             " holds something other than numbers.");
    out.push_back(x.get<float>());
  }
  return out;
}

}  // namespace vexo_inference::detail
