/*
 * Embeds a batch of texts through an OpenAI-style embeddings endpoint in one JSON POST and returns
 * one vector per text, in input order. The constructor fixes the base URL and the key once.
 * invoke_attempt builds the body for each attempt and sends it through detail::send_for_json. It
 * then places each reply item by its "index" field, or by its position when that field is absent.
 */
#include "platform/vexo_inference/em_invoker/openai_em_invoker.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/em_http.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/http_invoker.h"
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"

namespace vexo_inference {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kName = "OpenAIEMInvoker";
// Handed to BaseEMInvoker together with the retry settings; the header gives it as the most texts
// sent in one request.
constexpr std::size_t kMaxInputs = 2048;

}  // namespace

OpenAIEMInvoker::OpenAIEMInvoker(OpenAIEMInvokerOptions options)
    : BaseEMInvoker(kName,
                    ModelId::model_construct(options.provider,
                                             options.base_url.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(options.base_url),
                                             options.model_name),
                    options.retry_config, kMaxInputs) {
  if (options.model_name.empty())
    throw vexo_core::ValueError(std::string(kName) + " needs a model name.");
  base_url_ = detail::resolve_base_url(options.base_url, "OPENAI_BASE_URL", kOpenAIDefaultBaseUrl);
  // An api_key option, even an empty one, wins over OPENAI_API_KEY; the variable is read only when
  // the option is nullopt.
  api_key_ = options.api_key ? *options.api_key : detail::env_text("OPENAI_API_KEY").value_or("");
  // A missing key is allowed only when the base URL differs from the default endpoint; then no
  // Authorization header is sent below.
  if (api_key_.empty() && base_url_ == kOpenAIDefaultBaseUrl)
    throw vexo_core::ValueError(std::string(kName) +
                                " needs an API key: pass credentials or set OPENAI_API_KEY.");
}

asio::awaitable<std::vector<Embedding>> OpenAIEMInvoker::invoke_attempt(
    std::span<const EMInput> inputs) {
  json body = {{"model", model_name()}, {"input", json::array()}};
  for (const EMInput& input : inputs) body["input"].push_back(std::get<std::string>(input));
  vexo::http::Request request{.method = "POST", .url = base_url_ + "/embeddings"};
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!api_key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + api_key_);
  request.body = body.dump();
  const json reply = co_await detail::send_for_json(*this, std::move(request), api_key_);

  std::vector<Embedding> out(inputs.size());
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array() || data->size() != inputs.size())
    throw InvokerRuntimeError(kName, "The reply does not hold one embedding per input.");
  for (std::size_t i = 0; i < data->size(); ++i) {
    const json& item = (*data)[i];
    // Items without an unsigned "index" take their position in the data array.
    std::size_t index = i;
    if (!item.is_object())
      throw InvokerRuntimeError(kName, "The reply's data items must be objects.");
    if (auto n = item.find("index"); n != item.end() && n->is_number_unsigned())
      index = n->get<std::size_t>();
    // out starts as empty vectors, so a filled slot marks a repeated index. For example, two
    // inputs whose items both say index 0 fail on the second item, while indices 1 then 0 fill
    // out[1], then out[0].
    if (index >= out.size() || !out[index].empty())
      throw InvokerRuntimeError(kName, "The reply's embedding indices do not match the inputs.");
    const auto e = item.find("embedding");
    out[index] = detail::read_vector(kName, e == item.end() ? nullptr : &*e, "embedding");
  }
  co_return out;
}

}  // namespace vexo_inference
