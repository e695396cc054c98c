/*
 * Runs one chat-completions attempt over HTTP. request_body walks the messages, using text_only
 * for non-user roles and media_part for user attachments, adds the merged hyper-parameters and any
 * response schema, and leaves each attachment's bytes as a MediaSplicer placeholder.
 * invoke_attempt dumps that body and splices the data in, which must happen through the same
 * MediaSplicer that made the placeholders. It then sends the request under the attempt time limit,
 * turns a non-2xx status into an invoker error, and passes a 2xx body to read_reply to build the
 * LMOutput. The constructor checks the model name and settles the base URL and key once; every
 * attempt reuses them.
 */
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"

#include <asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/http_invoker.h"
#include "support/value/value_json.h"

namespace vexo_inference {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kName = "OpenAIChatCompletionsLMInvoker";

// Several spellings map to one format name: "audio/x-wav" and "audio/vnd.wave" both give "wav",
// and "audio/mp3" gives "mp3". Any other audio type gives nullopt, which media_part turns into
// OperationUnsupportedError.
std::optional<std::string> audio_format(std::string_view mime) {
  if (mime == "audio/wav" || mime == "audio/x-wav" || mime == "audio/wave" ||
      mime == "audio/vnd.wave")
    return "wav";
  if (mime == "audio/mpeg" || mime == "audio/mp3") return "mp3";
  return std::nullopt;
}

// The media-type check runs before any prefix test, so an unknown type fails here even when its
// MIME text starts with "image/".
json media_part(const Attachment& a, detail::MediaSplicer& media) {
  if (!detail::has_known_media_type(a))
    throw OperationUnsupportedError(kName, "Attachments of unknown media type cannot be sent.");
  const std::string& mime = a.mime_type;
  if (mime.starts_with("image/")) {
    // An image with no bytes but with a URL sends that URL as it is. In every other case the image
    // gets a placeholder with a "data:<mime>;base64," prefix, which the splice later fills.
    const std::string url =
        a.data.empty() && a.url ? *a.url : media.placeholder("data:" + a.mime_type + ";base64,", a.data.data);
    return {{"type", "image_url"}, {"image_url", {{"url", url}}}};
  }
  if (mime.starts_with("audio/")) {
    const auto format = audio_format(mime);
    if (!format)
      throw OperationUnsupportedError(
          kName, "Audio of type " + mime + " is not supported; send WAV or MP3 audio.");
    // Audio gets an empty placeholder prefix, so input_audio.data carries only the encoded bytes
    // and the format travels in its own field.
    return {{"type", "input_audio"},
            {"input_audio", {{"data", media.placeholder("", a.data.data)}, {"format", *format}}}};
  }
  if (mime.starts_with("video/"))
    throw OperationUnsupportedError(kName, "Video input is not supported by chat completions.");
  // This covers any known type that is not image, audio or video, and it always sends the bytes as
  // a data URI, even when the attachment has a URL.
  return {{"type", "file"},
          {"file",
           {{"filename", a.filename},
            {"file_data", media.placeholder("data:" + a.mime_type + ";base64,", a.data.data)}}}};
}

// Text of a message that may hold text items only.
std::string text_only(const Message& m) {
  // The check runs over every item before any text is read. An assistant message holding one
  // attachment and any amount of text throws; it does not drop the attachment.
  for (const auto& item : m.contents)
    if (std::holds_alternative<AttachmentPtr>(item))
      throw OperationUnsupportedError(
          kName, "Attachments are only supported in user messages, not in " +
                     std::string(m.role.value()) + " messages.");
  return m.text();
}

json request_body(const std::string& model, const std::vector<Message>& messages,
                  const vexo::Map& hyperparameters, const ResponseSchema* response_schema,
                  detail::MediaSplicer& media) {
  json body = {{"model", model}, {"messages", json::array()}};
  for (const Message& m : messages) {
    // Non-user roles send a plain string as content. User messages always send an array of parts
    // in item order, even when they hold only text.
    if (m.role != MessageRole::USER) {
      body["messages"].push_back({{"role", m.role.value()}, {"content", text_only(m)}});
      continue;
    }
    json parts = json::array();
    for (const auto& item : m.contents) {
      if (const auto* s = std::get_if<std::string>(&item))
        parts.push_back({{"type", "text"}, {"text", *s}});
      else
        parts.push_back(media_part(*std::get<AttachmentPtr>(item), media));
    }
    body["messages"].push_back({{"role", "user"}, {"content", std::move(parts)}});
  }
  // The merged hyper-parameters become top-level fields, so {"temperature": 0.2} becomes
  // body["temperature"] = 0.2. The keys "model", "messages" and "stream" are skipped, so they can
  // never replace the model, the message list or the stream setting.
  for (const auto& [key, value] : hyperparameters) {
    if (key == "model" || key == "messages" || key == "stream") continue;
    body[key] = vexo::to_json(value);
  }
  // The schema is converted from the response schema's json_schema value. It replaces any
  // "response_format" key that came in with the hyper-parameters.
  if (response_schema)
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema",
         {{"name", response_schema->name}, {"schema", vexo::to_json(response_schema->json_schema)}}}};
  return body;
}

LMOutput read_reply(const std::string& body) {
  // With no callback and exceptions turned off, invalid JSON yields a discarded value instead of a
  // thrown parse error. That lets the reply be reported through raise_unreadable_reply.
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    detail::raise_unreadable_reply(kName, "the reply is not a JSON object");
  // Only the first choice is read; any later choices are ignored.
  const auto choices = j.find("choices");
  if (choices == j.end() || !choices->is_array() || choices->empty() ||
      !(*choices)[0].is_object())
    throw MissingOutputItemError(kName, "The reply holds no choices.");
  const json& choice = (*choices)[0];
  LMOutput out;
  if (auto r = choice.find("finish_reason"); r != choice.end() && r->is_string())
    out.finish_details.set("finish_reason", r->get<std::string>());
  const json* content = nullptr;
  if (auto m = choice.find("message"); m != choice.end() && m->is_object())
    if (auto c = m->find("content"); c != m->end()) content = &*c;
  // Content may be a string, taken whole even when it is "", or an array of parts. For an array,
  // the text parts are joined in order, so
  // [{"type":"text","text":"a"},{"type":"image_url"},{"type":"text","text":"b"}] gives "ab".
  if (content && content->is_string()) {
    out.text = content->get<std::string>();
  } else if (content && content->is_array()) {
    std::string text;
    bool any = false;
    for (const auto& part : *content) {
      if (part.is_object() && part.value("type", "") == "text" && part.contains("text") &&
          part["text"].is_string()) {
        text += part["text"].get<std::string>();
        any = true;
      }
    }
    if (any) out.text = std::move(text);
  }
  // A null or missing content, or an array with no text part, leaves text unset and ends here.
  if (!out.text) throw MissingOutputItemError(kName, "The reply holds no output text.");
  out.token_usage = detail::read_token_usage(j, "usage", "prompt_tokens", "completion_tokens");
  return out;
}

}  // namespace

// The model id records base_url as it was given, with empty meaning nullopt. It does not record
// the URL resolved below from the environment or the default.
OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker(
    OpenAIChatCompletionsLMInvokerOptions options)
    : BaseLMInvoker(kName,
                    ModelId::model_construct(options.provider,
                                             options.base_url.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(options.base_url),
                                             options.model_name),
                    options.retry_config, std::move(options.default_hyperparameters)) {
  if (options.model_name.empty())
    throw vexo_core::ValueError(std::string(kName) + " needs a model name.");
  set_structured_output(std::move(options.response_schema), options.output_analytics);
  base_url_ = detail::resolve_base_url(options.base_url, "OPENAI_BASE_URL", kOpenAIDefaultBaseUrl);
  // A key passed in the options wins over OPENAI_API_KEY, even an empty one.
  api_key_ = options.api_key ? *options.api_key : detail::env_text("OPENAI_API_KEY").value_or("");
  if (api_key_.empty() && base_url_ == kOpenAIDefaultBaseUrl)
    throw vexo_core::ValueError(std::string(kName) +
                                " needs an API key: pass credentials or set OPENAI_API_KEY.");
}

asio::awaitable<LMOutput> OpenAIChatCompletionsLMInvoker::invoke_attempt(
    const std::vector<Message>& messages, const vexo::Map& hyperparameters) {
  vexo::http::Request request{.method = "POST", .url = base_url_ + "/chat/completions"};
  detail::MediaSplicer media;
  // The dumped JSON holds placeholder text where the media goes, and splice replaces those
  // placeholders with the attachments' data.
  request.body =
      media.splice(request_body(model_name(), messages, hyperparameters, response_schema().get(), media).dump());
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  // When there is no key, no Authorization header is sent at all.
  if (!api_key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + api_key_);

  // No temporaries inside co_await expressions: g++ 12 may destroy them twice.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // Each attempt builds its own client with cookies turned off, so no cookie state carries over
  // from one attempt to the next.
  vexo::http::ClientOptions client_options;
  client_options.cookies = false;
  vexo::http::Client client(executor, client_options);
  const vexo::http::Response response = co_await detail::send(
      class_name(), client, std::move(request), retry_config().attempt_timeout());
  // Only statuses 200 to 299 reach read_reply. Any other status, such as 429 or 500, is turned
  // into an invoker error from the status and the provider error read from the body.
  if (response.status < 200 || response.status > 299)
    detail::raise_status_error(class_name(), response.status,
                               detail::read_provider_error(response.body, api_key_));
  co_return read_reply(response.body);
}

}  // namespace vexo_inference
