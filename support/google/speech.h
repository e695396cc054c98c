// Google Cloud Speech-to-Text v1 over REST: long-running recognition of one
// audio (inline content or a gs:// URI) and the wait for its operation.
//
//   auto creds = std::make_shared<vexo::google::ServiceAccountCredentials>(
//       key, std::vector<std::string>{std::string(vexo::google::kCloudPlatformScope)});
//   vexo::google::SpeechClient speech(creds);
//   vexo::google::RecognitionConfig config{.language_code = "id-ID", .model = "latest_long"};
//   auto audio = vexo::google::RecognitionAudio::from_uri("gs://bucket/audio.flac");
//   auto response = co_await speech.long_running_recognize(config, audio, std::chrono::seconds(300));
//   for (const auto& r : response.results) use(r.alternatives.at(0).transcript);
//
// The operation is polled with back-off (1 s, growing by half, at most 20 s)
// until it is done; the whole wait is bounded by the caller's limit
// (OperationTimeoutError). Operation names are percent-encoded segment by
// segment. Failures: the kinds of support/google/errors.h; transfers that fail
// raise support/http errors. No request follows a redirect.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/google/errors.h"
#include "support/google/service_account.h"

namespace vexo::google {

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultSpeechEndpoint = "https://speech.googleapis.com";

// The recognition settings that are sent; the service reads the encoding and
// the sample rate from the audio's own header.
struct RecognitionConfig {
  bool enable_automatic_punctuation = true;
  std::string language_code{};
  // Left out of the request when empty.
  std::vector<std::string> alternative_language_codes{};
  std::string model{};
  int audio_channel_count = 1;

  // A readable one-line form for logs (no audio, no credentials).
  std::string to_string() const;
};

// Exactly one of the two is sent: the content when it is not empty.
struct RecognitionAudio {
  std::string content_base64{};
  std::string uri{};

  // Encodes the audio bytes (CPU work proportional to their size).
  static RecognitionAudio from_content(std::string_view audio_bytes);
  static RecognitionAudio from_uri(std::string uri);
};

struct SpeechRecognitionAlternative {
  std::string transcript;
};

struct SpeechRecognitionResult {
  std::vector<SpeechRecognitionAlternative> alternatives;
  // Offset of the result's end from the start of the audio ("12.900s").
  std::chrono::nanoseconds result_end_time{0};
  std::string language_code;
};

struct LongRunningRecognizeResponse {
  std::vector<SpeechRecognitionResult> results;
};

struct SpeechOptions {
  std::string endpoint = std::string(kDefaultSpeechEndpoint);
  // Limit of each HTTP exchange (never beyond what is left of the wait).
  std::chrono::milliseconds request_timeout{60'000};
  std::chrono::milliseconds initial_poll_delay{1'000};
  std::chrono::milliseconds max_poll_delay{20'000};
  // Monotonic clock and non-blocking sleep of the wait; empty: the steady
  // clock and an asio timer on the awaiting coroutine's executor.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep{};
};

class SpeechClient {
 public:
  // Null credentials make every call fail with DefaultCredentialsError.
  explicit SpeechClient(std::shared_ptr<ServiceAccountCredentials> credentials, SpeechOptions options = {});

  // Starts the recognition and waits at most `timeout` for its operation.
  asio::awaitable<LongRunningRecognizeResponse> long_running_recognize(const RecognitionConfig& config,
                                                                       const RecognitionAudio& audio,
                                                                       std::chrono::milliseconds timeout);

  // The request body that long_running_recognize sends (JSON text).
  static std::string request_body(const RecognitionConfig& config, const RecognitionAudio& audio);
  // The response of a done operation's JSON reply; an embedded error raises
  // its API error class, a malformed reply vexo::ValueError.
  static LongRunningRecognizeResponse parse_response(std::string_view operation_json);

 private:
  std::shared_ptr<ServiceAccountCredentials> credentials_;
  SpeechOptions options_;
};

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view data);

}  // namespace vexo::google
