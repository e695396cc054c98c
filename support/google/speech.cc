#include "support/google/speech.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/google/api_call.h"

namespace vexo::google {
namespace {

using nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void malformed(const char* what) {
  throw vexo::ValueError(std::string("The speech service answered with a malformed ") + what + ".");
}

// Protobuf JSON duration: "12.900s", "3s", "-0.5s".
std::chrono::nanoseconds parse_duration(const std::string& text) {
  std::string_view s = text;
  if (s.size() < 2 || s.back() != 's') malformed("duration");
  s.remove_suffix(1);
  bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  if (whole.empty() || whole.size() > 12 || fraction.size() > 9 ||
      !std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (dot != std::string_view::npos && fraction.empty())) {
    malformed("duration");
  }
  long long seconds = std::stoll(std::string(whole));
  long long nanos = 0;
  if (!fraction.empty()) {
    std::string padded(fraction);
    padded.resize(9, '0');
    nanos = std::stoll(padded);
  }
  // Twelve digits of seconds reach past what nanoseconds can hold (about
  // 9.2e9 s): such a time is no answer about real audio.
  constexpr long long kMaxNanos = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  constexpr long long kNanosPerSecond = 1'000'000'000;
  if (seconds > (kMaxNanos - nanos) / kNanosPerSecond) malformed("duration");
  const std::chrono::nanoseconds total(seconds * kNanosPerSecond + nanos);
  return negative ? -total : total;
}

// "projects/p/operations/1 2" -> "projects/p/operations/1%202"; "../x" -> "%2E%2E/x"
std::string encode_segments(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (true) {
    auto slash = name.find('/', start);
    out += http::url_encode_segment(name.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

struct OperationState {
  std::string name;
  bool done = false;
};

OperationState read_operation(const ordered_json& json) {
  if (!json.is_object()) malformed("operation");
  OperationState state;
  if (auto it = json.find("name"); it != json.end() && it->is_string()) state.name = it->get<std::string>();
  if (auto it = json.find("done"); it != json.end() && it->is_boolean()) state.done = it->get<bool>();
  return state;
}

}  // namespace

std::string base64_encode(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.resize((data.size() + 2) / 3 * 4);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  char* o = out.data();
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = kAlphabet[v >> 6 & 63];
    *o++ = kAlphabet[v & 63];
  }
  if (i < data.size()) {
    unsigned v = in[i] << 16 | (i + 1 < data.size() ? in[i + 1] << 8 : 0);
    *o++ = kAlphabet[v >> 18 & 63];
    *o++ = kAlphabet[v >> 12 & 63];
    *o++ = i + 1 < data.size() ? kAlphabet[v >> 6 & 63] : '=';
    *o++ = '=';
  }
  return out;
}

std::string RecognitionConfig::to_string() const {
  std::string codes;
  for (const auto& c : alternative_language_codes) codes += (codes.empty() ? "" : ", ") + ("'" + c + "'");
  return "RecognitionConfig(enable_automatic_punctuation=" + std::string(enable_automatic_punctuation ? "True" : "False") +
         ", language_code='" + language_code + "', alternative_language_codes=[" + codes + "], model='" + model +
         "', audio_channel_count=" + std::to_string(audio_channel_count) + ")";
}

RecognitionAudio RecognitionAudio::from_content(std::string_view audio_bytes) {
  return {.content_base64 = base64_encode(audio_bytes)};
}

RecognitionAudio RecognitionAudio::from_uri(std::string uri) { return {.uri = std::move(uri)}; }

SpeechClient::SpeechClient(std::shared_ptr<ServiceAccountCredentials> credentials, SpeechOptions options)
    : credentials_(std::move(credentials)), options_(std::move(options)) {}

std::string SpeechClient::request_body(const RecognitionConfig& config, const RecognitionAudio& audio) {
  ordered_json cfg;
  cfg["enableAutomaticPunctuation"] = config.enable_automatic_punctuation;
  cfg["languageCode"] = config.language_code;
  if (!config.alternative_language_codes.empty()) cfg["alternativeLanguageCodes"] = config.alternative_language_codes;
  cfg["model"] = config.model;
  cfg["audioChannelCount"] = config.audio_channel_count;
  ordered_json a = ordered_json::object();
  if (!audio.content_base64.empty()) {
    a["content"] = audio.content_base64;
  } else {
    a["uri"] = audio.uri;
  }
  ordered_json body;
  body["config"] = std::move(cfg);
  body["audio"] = std::move(a);
  return body.dump();
}

LongRunningRecognizeResponse SpeechClient::parse_response(std::string_view operation_json) {
  auto json = ordered_json::parse(operation_json, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) malformed("operation");
  if (auto error = json.find("error"); error != json.end() && error->is_object()) {
    auto code = error->find("code");
    raise_operation_error(code != error->end() && code->is_number_integer() ? code->get<int>() : 2);
  }
  LongRunningRecognizeResponse out;
  auto response = json.find("response");
  if (response == json.end() || !response->is_object()) return out;
  auto results = response->find("results");
  if (results == response->end()) return out;
  if (!results->is_array()) malformed("response");
  for (const auto& r : *results) {
    if (!r.is_object()) malformed("result");
    SpeechRecognitionResult result;
    if (auto it = r.find("alternatives"); it != r.end()) {
      if (!it->is_array()) malformed("result");
      for (const auto& alt : *it) {
        if (!alt.is_object()) malformed("result");
        auto t = alt.find("transcript");
        result.alternatives.push_back({t != alt.end() && t->is_string() ? t->get<std::string>() : std::string()});
      }
    }
    if (auto it = r.find("resultEndTime"); it != r.end()) {
      if (!it->is_string()) malformed("duration");
      result.result_end_time = parse_duration(it->get<std::string>());
    }
    if (auto it = r.find("languageCode"); it != r.end() && it->is_string()) {
      result.language_code = it->get<std::string>();
    }
    out.results.push_back(std::move(result));
  }
  return out;
}

asio::awaitable<LongRunningRecognizeResponse> SpeechClient::long_running_recognize(
    const RecognitionConfig& config, const RecognitionAudio& audio, std::chrono::milliseconds timeout) {
  auto executor = co_await asio::this_coro::executor;
  http::ClientOptions client_options{.cookies = false};
  http::Client client(executor, client_options);
  const std::string base = detail::trim_base(options_.endpoint);

  detail::ApiCall start{.method = "POST",
                        .url = base + "/v1/speech:longrunningrecognize",
                        .body = request_body(config, audio),
                        .content_type = "application/json",
                        .timeout = options_.request_timeout};
  http::Response reply = co_await detail::authorised_call(client, credentials_.get(), std::move(start));

  std::function<SteadyClock::time_point()> clock = options_.clock;
  if (!clock) clock = [] { return SteadyClock::now(); };
  const auto deadline = clock() + timeout;
  auto delay = options_.initial_poll_delay;
  OperationState state = read_operation(ordered_json::parse(reply.body, nullptr, false));
  const std::string name = state.name;
  while (!state.done) {
    if (name.empty()) malformed("operation");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock());
    if (left <= std::chrono::milliseconds::zero()) {
      throw OperationTimeoutError("The operation was not done within the time limit.");
    }
    detail::ApiCall poll{.method = "GET",
                         .url = base + "/v1/operations/" + encode_segments(name),
                         .timeout = std::min(options_.request_timeout, left)};
    std::exception_ptr poll_failure;
    try {
      reply = co_await detail::authorised_call(client, credentials_.get(), std::move(poll));
    } catch (const http::HttpTimeoutError&) {
      poll_failure = std::current_exception();
    }
    if (poll_failure) {
      if (clock() >= deadline) throw OperationTimeoutError("The operation was not done within the time limit.");
      std::rethrow_exception(poll_failure);
    }
    state = read_operation(ordered_json::parse(reply.body, nullptr, false));
    if (state.done) break;
    left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock());
    if (left <= std::chrono::milliseconds::zero()) {
      throw OperationTimeoutError("The operation was not done within the time limit.");
    }
    auto pause = std::min(delay, left);
    if (options_.sleep) {
      co_await options_.sleep(pause);
    } else {
      auto timer_executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(timer_executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
    delay = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(delay * 3 / 2), options_.max_poll_delay);
  }
  co_return parse_response(reply.body);
}

}  // namespace vexo::google
