// A small client of OpenAI-compatible HTTP APIs: chat completions and audio
// transcriptions, awaited on the caller's asio executor.
//
//   vexo::openai::Client client({.api_key = "sk-...", .base_url = "http://127.0.0.1:8000/v1"});
//   vexo::openai::ChatCompletionRequest request{.model = "m", .messages = messages};
//   vexo::openai::ChatCompletion reply = co_await client.chat_completions(std::move(request));
//   if (!reply.choices.empty() && reply.choices[0].content) use(*reply.choices[0].content);
//
// Name each request first (g++ 12 corrupts braced temporaries inside co_await).
//
// Settings: the key falls back to OPENAI_API_KEY and the base URL to
// OPENAI_BASE_URL, then "https://api.openai.com/v1"; with no key at all the
// constructor throws OpenAIError. A client holds only settings: each request
// runs on the executor of the coroutine that awaits it. Each attempt may take `timeout` (600 s);
// connection failures, time-outs and the statuses 408, 409, 429 and 5xx are
// retried up to `max_retries` times (2) with exponential back-off and jitter,
// a server's Retry-After honoured up to `max_retry_delay`.
//
// Guards: the key travels only as the Bearer credential and never enters an
// error message or a log line; redirects are never followed (a redirect would
// carry the key elsewhere); reply bodies are capped at `max_reply_bytes`
// (64 MiB). Failures are the classes of support/openai/errors.h; cancellation
// of the awaiting coroutine passes through as asio's operation_aborted.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/openai/errors.h"
#include "support/value/value.h"

namespace vexo::openai {

inline constexpr const char* kDefaultBaseUrl = "https://api.openai.com/v1";

struct ClientOptions {
  // nullopt: OPENAI_API_KEY.
  std::optional<std::string> api_key{};
  // nullopt: OPENAI_BASE_URL, else kDefaultBaseUrl.
  std::optional<std::string> base_url{};
  // Limit of one attempt.
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  int max_retries = 2;
  // First back-off delay; doubles with every retry up to max_retry_delay.
  std::chrono::milliseconds initial_retry_delay = std::chrono::milliseconds(500);
  std::chrono::milliseconds max_retry_delay = std::chrono::seconds(8);
  std::size_t max_reply_bytes = std::size_t{64} << 20;
};

struct ChatCompletionRequest {
  std::string model{};
  // A list of message mappings ({"role": ..., "content": ...}).
  vexo::Value messages{};
  std::optional<double> temperature{};
  std::optional<long long> max_tokens{};
  // Merged over the top level of the JSON body, so a field here replaces a
  // typed field of the same name.
  vexo::Map extra_body{};
};

struct ChatChoice {
  // nullopt when the reply's content is null or missing.
  std::optional<std::string> content{};
  std::string finish_reason{};
};

struct ChatCompletion {
  std::vector<ChatChoice> choices{};
  // The whole reply as parsed from JSON.
  vexo::Value raw{};
};

struct AudioFile {
  std::string name{};
  std::string bytes{};
  std::string mime{};
};

struct TranscriptionRequest {
  std::string model{};
  AudioFile file{};
  // Sent only when given.
  std::optional<std::string> language{};
  std::optional<std::string> prompt{};
  std::optional<std::string> response_format{};
  std::optional<double> temperature{};
  // Each sent as a "timestamp_granularities[]" field.
  std::vector<std::string> timestamp_granularities{};
};

class Client {
 public:
  // Throws OpenAIError when no key is given and OPENAI_API_KEY is unset or
  // empty. Binds to the executor of the first coroutine that awaits it.
  explicit Client(ClientOptions options = {});

  const std::string& base_url() const noexcept { return base_url_; }
  std::chrono::milliseconds timeout() const noexcept { return options_.timeout; }
  int max_retries() const noexcept { return options_.max_retries; }
  // Retry and limit settings may be changed between requests (tests shorten
  // them); the key and base URL stay as constructed.
  void set_timeout(std::chrono::milliseconds timeout) { options_.timeout = timeout; }
  void set_max_retries(int retries) { options_.max_retries = retries; }
  void set_retry_delays(std::chrono::milliseconds initial, std::chrono::milliseconds max) {
    options_.initial_retry_delay = initial;
    options_.max_retry_delay = max;
  }

  // POST {base_url}/chat/completions.
  asio::awaitable<ChatCompletion> chat_completions(ChatCompletionRequest request);
  // POST {base_url}/audio/transcriptions as multipart/form-data; the JSON
  // reply, or {"text": body} when `response_format` asks for plain text.
  asio::awaitable<vexo::Value> audio_transcriptions(TranscriptionRequest request);

 private:
  ClientOptions options_;
  std::string api_key_;
  std::string base_url_;
};

// ------------------------------------------------------------- internals --

namespace detail {
// The delay before retry number `retry` (0-based): Retry-After when the server
// sent one within the cap, else initial * 2^retry capped at max, less up to a
// quarter of jitter. `jitter` is in [0, 1).
std::chrono::milliseconds retry_delay(int retry, const std::optional<std::string>& retry_after,
                                      const ClientOptions& options, double jitter);
bool should_retry_status(long status);
}  // namespace detail

}  // namespace vexo::openai
