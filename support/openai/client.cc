/*
 * An OpenAI client built on asio coroutines. Client holds the key and base URL, and each endpoint
 * method builds a POST (JSON for chat completions, multipart for transcriptions), hands it to send
 * and shapes the reply. send makes a fresh HTTP client on the awaiting coroutine's executor. It
 * repeats attempt while the result is retryable and retries remain, sleeping a back-off that
 * honours Retry-After. attempt maps transport failures to API errors and marks which may be
 * retried. A final reply with status 300 or above is raised through throw_status_error.
 */
#include "support/openai/client.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/http/http.h"
#include "support/http/multipart.h"
#include "support/value/value_json.h"

namespace vexo::openai {

namespace {

using json = nlohmann::ordered_json;

std::optional<std::string> env(const char* name) {
  // An unset and an empty variable both count as absent.
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

double jitter() {
  // One engine per thread, seeded once, so concurrent retries share no state. The value lies in
  // [0, 1).
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// Quotes and line breaks would end the header field a name is written into.
// About the length of j's compact text (strings as they are, a little for
// each item's punctuation), so that the text is written into one buffer.
std::size_t text_size_hint(const json& j) {
  // A string counts its length plus two quotes. Escapes are not counted, so the estimate can fall
  // short and the buffer then grows as usual.
  if (j.is_string()) return j.get_ref<const std::string&>().size() + 2;
  // 16 per value covers a scalar or the brackets. Each object member adds its key plus quotes,
  // colon and comma, and each array item adds a comma.
  std::size_t n = 16;
  if (j.is_object())
    for (const auto& [key, value] : j.items()) n += key.size() + 4 + text_size_hint(value);
  else if (j.is_array())
    for (const json& item : j) n += 1 + text_size_hint(item);
  return n;
}

// j.dump() without the growing buffer's copies of megabyte bodies.
std::string dump_compact(const json& j) {
  std::string out;
  out.reserve(text_size_hint(j));
  // Writes through nlohmann's serializer straight into the reserved string. The arguments are no
  // pretty printing, no ASCII escaping and indent 0, so the output matches compact dump(). ' ' is
  // the unused indent character.
  nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(out), ' ');
  serializer.dump(j, false, false, 0);
  return out;
}

std::string number_text(double d) {
  // Formats the double as JSON writes it, so the form field reads like the JSON number: 0.2 gives
  // "0.2".
  json j = d;
  return j.dump();
}

// The reply of one attempt, or the failure to report or retry.
struct Attempt {
  // Set whenever the server answered, whatever the status. error holds a mapped failure instead,
  // and retryable tells send whether to try again.
  std::optional<vexo::http::Response> response;
  std::exception_ptr error;
  bool retryable = false;
};

[[noreturn]] void raise_status(const vexo::http::Response& r) {
  // The raised error carries only the status code, not the reply body.
  const int status = static_cast<int>(r.status);
  throw_status_error(status, "Error code: " + std::to_string(status));
}

}  // namespace

namespace detail {

bool should_retry_status(long status) {
  // Retried: 408 (request timeout), 409 (conflict), 429 (too many requests) and every status from
  // 500 up. Other 4xx statuses are final.
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::chrono::milliseconds retry_delay(int retry, const std::optional<std::string>& retry_after,
                                      const ClientOptions& options, double jitter_value) {
  if (retry_after) {
    // Seconds, possibly fractional; an HTTP date falls back to the back-off.
    char* end = nullptr;
    // Retry-After is used only when strtod reads a number that is positive, finite and within
    // max_retry_delay. The value is rounded up to whole milliseconds, so "1.5" gives 1500 ms. "0",
    // "inf" or a value past the maximum fall back to the back-off.
    const double seconds = std::strtod(retry_after->c_str(), &end);
    if (end != retry_after->c_str() && std::isfinite(seconds) && seconds > 0 &&
        seconds * 1000.0 <= static_cast<double>(options.max_retry_delay.count()))
      return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
  }
  // The initial delay doubles per retry, with the exponent capped at 30. That is cut to
  // max_retry_delay, then reduced by up to 25% by jitter. With an initial delay of 500 ms, retry 2
  // and jitter 0.4: 500 * 4 = 2000, times 0.9 gives 1800 ms.
  double delay = static_cast<double>(options.initial_retry_delay.count()) *
                 std::pow(2.0, std::min(retry, 30));
  delay = std::min(delay, static_cast<double>(options.max_retry_delay.count()));
  delay *= 1.0 - 0.25 * jitter_value;
  return std::chrono::milliseconds(static_cast<long long>(std::max(0.0, delay)));
}

}  // namespace detail

Client::Client(ClientOptions options) : options_(std::move(options)) {
  // An explicit api_key wins over OPENAI_API_KEY, and base_url likewise wins over OPENAI_BASE_URL,
  // then kDefaultBaseUrl.
  std::optional<std::string> key = options_.api_key ? options_.api_key : env("OPENAI_API_KEY");
  if (!key)
    throw OpenAIError(
        "The api_key client option must be set either by passing api_key to the client or by "
        "setting the OPENAI_API_KEY environment variable");
  api_key_ = std::move(*key);
  base_url_ = strip_trailing_slashes(
      options_.base_url ? *options_.base_url : env("OPENAI_BASE_URL").value_or(kDefaultBaseUrl));
  options_.api_key.reset();  // held once, in api_key_
}


namespace {

// Runs one fetch. Any HTTP status comes back as a response, with retryable set by
// should_retry_status. A thrown exception is kept and mapped: timeouts and other HttpErrors become
// retryable API errors, and a too-large reply a final APIError. The two specific catches come
// before HttpError, so they win if they derive from it.
asio::awaitable<Attempt> attempt(vexo::http::Client& http, vexo::http::Request request) {
  Attempt result;
  try {
    result.response = co_await http.fetch(std::move(request));
    result.retryable = detail::should_retry_status(result.response->status);
  } catch (...) {
    result.error = std::current_exception();
  }
  if (result.error) {
    // Cancellation is rethrown untouched, so an aborted operation never turns into a retry.
    if (vexo::is_cancellation(result.error)) std::rethrow_exception(result.error);
    try {
      // Rethrowing inside a try is how the stored exception's type is matched.
      std::rethrow_exception(result.error);
    } catch (const vexo::http::HttpTimeoutError&) {
      result.error = std::make_exception_ptr(APITimeoutError());
      result.retryable = true;
    } catch (const vexo::http::HttpTooLargeError&) {
      result.error = std::make_exception_ptr(APIError("The reply exceeded the size limit."));
    } catch (const vexo::http::HttpError&) {
      result.error = std::make_exception_ptr(APIConnectionError());
      result.retryable = true;
    }
    // Anything else (a programming error) propagates as it is.
  }
  co_return result;
}

// Sends `request` with the client's retries; returns a 2xx response or throws.
asio::awaitable<vexo::http::Response> send(const ClientOptions& options,
                                           vexo::http::Request request) {
  // An HTTP client per request, bound to the awaiting coroutine's executor:
  // one Client may serve event loops that come and go (a blocking wrapper
  // runs each call on a private context).
  vexo::http::ClientOptions http_options;
  // No cookies, so nothing carries over from one request to the next.
  http_options.cookies = false;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  vexo::http::Client http(executor, http_options);
  // Redirects are not followed, so a 3xx reply ends in a status error below.
  request.follow_redirects = false;
  request.timeout = options.timeout;
  request.max_body_size = options.max_reply_bytes;
  // Every attempt sends the same body, which may hold megabytes of audio:
  // shared, never copied.
  request.shared_body = std::make_shared<const std::string>(std::move(request.body));
  // The moved-from body is set to a definite empty string, so each copy carries only the shared
  // body.
  request.body = std::string();
  for (int retry = 0;; ++retry) {
    // Each attempt consumes a copy, which shares the body. request itself is kept intact for the
    // next try.
    vexo::http::Request copy = request;
    Attempt result = co_await attempt(http, std::move(copy));
    // retry counts the retries already made, so max_retries 2 allows three attempts in all.
    const bool more = result.retryable && retry < options.max_retries;
    if (!more) {
      // A mapped error is rethrown. Otherwise a status of 300 or more raises, including a
      // retryable one that ran out of retries. Otherwise the reply is returned.
      if (result.error) std::rethrow_exception(result.error);
      if (result.response->status >= 300) raise_status(*result.response);
      co_return std::move(*result.response);
    }
    std::optional<std::string> retry_after;
    // Only a server reply can carry Retry-After. A transport failure has none and uses the
    // back-off.
    if (result.response)
      if (auto h = result.response->header("retry-after")) retry_after = std::string(*h);
    // The wait suspends the coroutine on its executor instead of blocking the thread.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(detail::retry_delay(retry, retry_after, options, jitter()));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

vexo::Value parse_reply(const vexo::http::Response& r) {
  try {
    // parse_json's invalid_argument becomes a validation error that carries the HTTP status.
    return vexo::parse_json(r.body);
  } catch (const std::invalid_argument&) {
    throw APIResponseValidationError("The reply is not valid JSON.", static_cast<int>(r.status));
  }
}

vexo::http::Request base_request(const std::string& url, const std::string& key) {
  // Every endpoint POSTs with the bearer key and asks for JSON. Content-Type is added by each
  // endpoint.
  vexo::http::Request request{.method = "POST", .url = url};
  request.headers.emplace_back("Authorization", "Bearer " + key);
  request.headers.emplace_back("Accept", "application/json");
  return request;
}

}  // namespace

asio::awaitable<ChatCompletion> Client::chat_completions(ChatCompletionRequest request) {
  json body = json::object();
  body["model"] = request.model;
  body["messages"] = vexo::to_json(request.messages);
  // Once converted, the request's own copy of the messages is dropped to free that memory early.
  request.messages = vexo::Value();
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  // extra_body is written last, so a key there such as "model" or "temperature" replaces the value
  // set above.
  for (const auto& [key, value] : request.extra_body) body[key] = vexo::to_json(value);

  vexo::http::Request http_request = base_request(base_url_ + "/chat/completions", api_key_);
  http_request.headers.emplace_back("Content-Type", "application/json");
  http_request.body = dump_compact(body);
  body = json();  // the messages may hold megabytes of audio

  const vexo::http::Response r = co_await send(options_, std::move(http_request));
  const vexo::Value reply = parse_reply(r);
  // JSON that is not an object is rejected. Inside the object, missing or mistyped fields are
  // tolerated.
  const vexo::Map* top = reply.if_map();
  if (top == nullptr)
    throw APIResponseValidationError("The reply is not a JSON object.", static_cast<int>(r.status));
  ChatCompletion out;
  // Every element of "choices" gives one ChatChoice, even an element that is not an object, so
  // positions match the reply. finish_reason and content keep their defaults when absent or not
  // strings.
  if (const vexo::Value* choices = top->find("choices"); choices && choices->is_list()) {
    for (const vexo::Value& c : choices->as_list()) {
      ChatChoice choice;
      if (const vexo::Map* cm = c.if_map()) {
        if (const vexo::Value* fr = cm->find("finish_reason"); fr && fr->is_string())
          choice.finish_reason = fr->as_string();
        if (const vexo::Value* msg = cm->find("message"))
          if (const vexo::Map* mm = msg->if_map())
            if (const vexo::Value* content = mm->find("content"); content && content->is_string())
              choice.content = content->as_string();
      }
      out.choices.push_back(std::move(choice));
    }
  }
  // The whole parsed reply is kept in raw, for fields not mapped above.
  out.raw = reply;
  co_return out;
}

asio::awaitable<vexo::Value> Client::audio_transcriptions(TranscriptionRequest request) {
  vexo::http::MultipartBody form;
  form.add_field("model", request.model);
  if (request.language) form.add_field("language", *request.language);
  if (request.prompt) form.add_field("prompt", *request.prompt);
  if (request.response_format) form.add_field("response_format", *request.response_format);
  // number_text makes the field read as the JSON number would.
  if (request.temperature) form.add_field("temperature", number_text(*request.temperature));
  // Each granularity is sent as its own field under the same array-style name.
  for (const std::string& g : request.timestamp_granularities)
    form.add_field("timestamp_granularities[]", g);
  form.add_file("file", request.file.name, request.file.mime, request.file.bytes);
  // Empties the request's copy of the audio, so the request no longer holds it.
  request.file.bytes = std::string();

  vexo::http::Request http_request = base_request(base_url_ + "/audio/transcriptions", api_key_);
  http_request.headers.emplace_back("Content-Type", form.content_type());
  http_request.body = std::move(form).body();

  const vexo::http::Response r = co_await send(options_, std::move(http_request));
  // For "text", "srt" and "vtt" the body is returned as a string. Any other format, including
  // "json" when none was asked for, is parsed as JSON.
  const std::string format = request.response_format.value_or("json");
  vexo::Value reply = (format == "text" || format == "srt" || format == "vtt")
                          ? vexo::Value(r.body)
                          : parse_reply(r);
  co_return reply;
}

}  // namespace vexo::openai
