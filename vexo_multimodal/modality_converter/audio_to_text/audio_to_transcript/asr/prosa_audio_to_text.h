// Transcribes audio through the Prosa speech-to-text job API: the audio is
// submitted as a job (inline base64 up to 55 seconds, or an https URL that
// the service fetches itself), the job is polled until it is finished, and
// its segments come back with the service's times.
//
//   ASRBasedProsaAudioToText engine({.api_key = vexo::Value(key)});
//   auto segments = co_await engine.convert(vexo::Value("https://example.org/call.mp3"));
//
// Every request carries the key in "x-api-key", follows no redirect and
// reads at most 64 MiB of reply. Errors are library errors without the
// service's text or the key: ComponentConfigError for api_key (missing, or
// rejected with 401/403), polling_interval and max_wait_time;
// MediaOperationFailedError for inline audio over 55 seconds, a rejected or
// unusable submission, an unreadable poll, a failed job or an unreachable
// service; MediaOperationTimeoutError for a request over 60 seconds or a job
// unfinished at max_wait_time; MediaResultOperationError for a malformed
// result; MediaProfilingError for bytes that are no audio; the unresolved-
// source errors for other text.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/vexo_core/schema/multimodal.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

namespace prosa_audio_to_text {
inline constexpr int MAX_BASE64_AUDIO_DURATION = 55;
inline constexpr int MIN_POLLING_INTERVAL = 5;
// The build setting VEXO_MM_PROSA_STT_BASE_URL.
extern const std::string DEFAULT_PROSA_STT_BASE_URL;
inline constexpr int DEFAULT_MAX_WAIT_TIME = 1800;
inline constexpr int REQUEST_TIMEOUT = 60;
inline constexpr std::string_view _VALID_SOURCE =
    "Provide audio bytes, the path of an audio file, a base64 string of audio, or an https URL to the audio.";
inline constexpr std::string_view _API_KEY_NEXT_STEP = "Check the Prosa API key and try again.";
inline constexpr std::array<std::string_view, 5> _FAILED_JOB_STATUSES{"rejected", "cancelled", "failed",
                                                                      "canceled", "error"};
}  // namespace prosa_audio_to_text

// The wait's clock and sleep; C++ only, not a keyword parameter.
struct ProsaTiming {
  // Monotonic seconds; empty: the steady clock.
  std::function<double()> clock{};
  // Non-blocking sleep of one polling interval (polling_interval seconds,
  // saturated at vexo::duration::LONGEST); empty: an asio timer.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep{};
};

struct ProsaAudioToTextOptions {
  // Text; checked when a job is submitted, not here.
  vexo::Value api_key{};
  std::optional<std::string> base_url{};
  // Deprecated alias of base_url; giving it gives a deprecation notice.
  std::optional<std::string> url{};
  std::string model = "stt-general";
  // A whole number of seconds, at least MIN_POLLING_INTERVAL.
  vexo::Value polling_interval = vexo::Value(std::int64_t{prosa_audio_to_text::MIN_POLLING_INTERVAL});
  // Seconds (int or float) above 0, or null for no limit.
  vexo::Value max_wait_time = vexo::Value(std::int64_t{prosa_audio_to_text::DEFAULT_MAX_WAIT_TIME});
  ProsaTiming timing{};
};

class ASRBasedProsaAudioToText : public ASRBasedAudioToTranscript {
 public:
  using Options = ProsaAudioToTextOptions;

  explicit ASRBasedProsaAudioToText(Options options);

  // api_key, base_url, url, model, polling_interval, max_wait_time.
  static const vexo::KwargsSpec& init_spec();
  static std::unique_ptr<ASRBasedProsaAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  std::int64_t polling_interval() const { return _polling_interval; }
  // ComponentConfigError unless `value` is an integer of at least 5 (a
  // boolean counts as 0 or 1); the stored interval then stays as it was.
  void set_polling_interval(const vexo::Value& value);

  vexo::Value api_key;
  // The effective base URL (a trailing slash stays).
  std::string url;
  std::string model;
  // Seconds, or no limit; a limit past vexo::duration::LONGEST waits that
  // long. Not validated after construction, but a conversion refuses NaN and
  // negatives as the constructor does.
  std::optional<double> max_wait_time;
  std::shared_ptr<vexo_core::Logger> logger;

 protected:
  ASRBasedProsaAudioToText(std::string_view class_name, Options options);

  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
  asio::awaitable<Segments> _process_audio_transcription(std::optional<std::string> audio_base64,
                                                         std::optional<std::string> audio_url);

  // One exchange: the status and the JSON body (null when the reply is not
  // JSON). `method` "post" posts `json_body`; anything else is a GET.
  virtual asio::awaitable<std::pair<long, vexo::Value>> _request(std::string method, std::string url,
                                                                 std::optional<vexo::Value> json_body);
  asio::awaitable<vexo::Value> _submit_stt_request(std::optional<std::string> audio_base64,
                                                   std::optional<std::string> audio_url);
  // The reply of a complete job; null while it is still running.
  asio::awaitable<vexo::Value> _query_stt_result(vexo::Value job_id);
  Segments _result_to_audio_transcript(const vexo::Value& result) const;
  bool _is_valid_url(std::string_view audio_source) const;
  void _check_inline_duration(double duration, std::string_view source_kind) const;

  std::int64_t _polling_interval = prosa_audio_to_text::MIN_POLLING_INTERVAL;

 private:
  ProsaTiming timing_;
};

using ProsaAudioToText = ASRBasedProsaAudioToText;

}  // namespace vexo_multimodal::modality_converter
