/*
 * Embeds one text or one image per request by posting a multipart form to a TwelveLabs-style
 * /embed endpoint. The constructor fixes the base URL and the key. invoke_attempt builds the form
 * from the single input and sends it through detail::send_for_json. It then reads the vector that
 * segment_vector finds under the reply key matching the input kind.
 */
#include "platform/vexo_inference/em_invoker/twelvelabs_em_invoker.h"

#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/em_http.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/http_invoker.h"
#include "support/http/multipart.h"

namespace vexo_inference {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kName = "TwelveLabsEMInvoker";

// reply[kind].segments[0].float, or null.
const json* segment_vector(const json& reply, const char* kind) {
  const auto e = reply.find(kind);
  // Any missing or mistyped step of the path gives null rather than throwing; the caller hands
  // that null to detail::read_vector.
  if (e == reply.end() || !e->is_object()) return nullptr;
  const auto segments = e->find("segments");
  if (segments == e->end() || !segments->is_array() || segments->empty() ||
      !(*segments)[0].is_object())
    return nullptr;
  const auto v = (*segments)[0].find("float");
  return v == (*segments)[0].end() ? nullptr : &*v;
}

}  // namespace

TwelveLabsEMInvoker::TwelveLabsEMInvoker(TwelveLabsEMInvokerOptions options)
    : BaseEMInvoker(kName,
                    ModelId::model_construct("twelvelabs", std::nullopt, options.model_name),
                    options.retry_config, 1) {
  if (options.model_name.empty())
    throw vexo_core::ValueError(std::string(kName) + " needs a model name.");
  base_url_ = detail::resolve_base_url(options.base_url, "TWELVELABS_BASE_URL",
                                       kTwelveLabsDefaultBaseUrl);
  api_key_ =
      options.api_key ? *options.api_key : detail::env_text("TWELVELABS_API_KEY").value_or("");
  if (api_key_.empty() && base_url_ == kTwelveLabsDefaultBaseUrl)
    throw vexo_core::ValueError(std::string(kName) +
                                " needs an API key: pass credentials or set TWELVELABS_API_KEY.");
}

asio::awaitable<std::vector<Embedding>> TwelveLabsEMInvoker::invoke_attempt(
    std::span<const EMInput> inputs) {
  const EMInput& input = inputs.front();
  vexo::http::MultipartBody form;
  form.add_field("model_name", model_name());
  // The reply key follows the input: text_embedding for text, switched to image_embedding for an
  // image.
  const char* kind = "text_embedding";
  if (const auto* text = std::get_if<std::string>(&input)) {
    form.add_field("text", *text);
  } else {
    const Attachment& a = *std::get<AttachmentPtr>(input);
    // Only an "image/" MIME prefix passes. An empty type is named as media of unknown type in the
    // error, which is raised before any request is built.
    if (!a.mime_type.starts_with("image/"))
      throw OperationUnsupportedError(
          kName, "Only images can be embedded as attachments, not " +
                     (a.mime_type.empty() ? std::string("media of unknown type") : a.mime_type) +
                     ".");
    form.add_file("image_file", a.filename, a.mime_type, a.data.data);
    kind = "image_embedding";
  }
  vexo::http::Request request{.method = "POST", .url = base_url_ + "/embed"};
  request.headers = {{"Content-Type", form.content_type()}, {"Accept", "application/json"}};
  if (!api_key_.empty()) request.headers.emplace_back("x-api-key", api_key_);
  request.body = std::move(form).body();
  const json reply = co_await detail::send_for_json(*this, std::move(request), api_key_);
  std::vector<Embedding> out;
  out.push_back(detail::read_vector(kName, segment_vector(reply, kind), kind));
  co_return out;
}

}  // namespace vexo_inference
