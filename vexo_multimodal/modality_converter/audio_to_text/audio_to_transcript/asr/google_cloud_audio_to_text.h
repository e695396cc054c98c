// Transcribes audio with Google Cloud Speech-to-Text: long-running
// recognition of single-channel FLAC, inline up to 60 seconds, staged in a
// Cloud Storage bucket beyond that; one timed segment per recognition result,
// with whole-second times and an ISO 639 language code.
//
//   ASRBasedGoogleCloudAudioToText engine({.credentials_json = vexo::Value("/keys/sa.json"),
//                                          .bucket_name = "my-audio-bucket"});
//   auto segments = co_await engine.convert(vexo::Value("/recordings/call.wav"));
//
// Sources: audio bytes, a local path, base64 text, a downloadable URL or a
// video-platform URL. Errors (library errors without the provider's text or
// any credential): ComponentConfigError for credentials_json (construction,
// or rejected at call time) and bucket_name (missing or read-only bucket);
// MediaProfilingError for bytes that are no audio (nothing is sent);
// MediaOperationTimeoutError when the recognition outlasts `timeout`;
// MediaOperationFailedError for a rejected request, an unreachable token
// service or an unavailable service; MediaResultOperationError for a result
// without alternatives; MediaBackendUnavailableError when a facility is
// missing. Other failures pass unchanged. A staged object is deleted on every
// exit after its upload, cancellation included.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vexo_core/schema/multimodal.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_audio_to_transcript.h"

namespace vexo::google {
class SpeechClient;
class StorageClient;
struct LongRunningRecognizeResponse;
}  // namespace vexo::google

namespace vexo_multimodal::modality_converter {

namespace google_cloud_audio_to_text {
// Audio strictly longer than this many seconds is staged in Cloud Storage.
inline constexpr int MAX_AUDIO_DURATION = 60;
inline constexpr std::string_view _CREDENTIALS_NEXT_STEP =
    "Pass the path to a Google service account JSON file, or the service account info as a dict.";
inline constexpr std::string_view _ACCESS_NEXT_STEP =
    "Check that the service account is valid and can use Speech-to-Text and the storage bucket.";
}  // namespace google_cloud_audio_to_text

// Service addresses and wait seams; C++ only, not a keyword parameter.
struct GoogleCloudEndpoints {
  std::string speech = "https://speech.googleapis.com";
  std::string storage = "https://storage.googleapis.com";
  // Empty: the key's token_uri.
  std::string token_uri{};
  // Monotonic clock and non-blocking sleep of the operation wait (tests).
  std::function<std::chrono::steady_clock::time_point()> clock{};
  std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)> sleep{};
};

struct GoogleCloudAudioToTextOptions {
  // Text: the path of a service-account key file; a mapping: its content.
  vexo::Value credentials_json{};
  std::string bucket_name{};
  std::string language_code = "id-ID";
  // Absent: "id-ID", "en-US", "en-GB"; otherwise its first three entries.
  std::optional<std::vector<std::string>> alternative_language_codes{};
  std::string model = "latest_long";
  // Seconds to wait for the recognition's result, above 0 (a
  // ComponentConfigError otherwise, before any work).
  int timeout = 300;
  // Proxy URL for video-platform downloads only.
  std::optional<std::string> proxy{};
  GoogleCloudEndpoints endpoints{};
};

class ASRBasedGoogleCloudAudioToText : public ASRBasedAudioToTranscript {
 public:
  using Options = GoogleCloudAudioToTextOptions;

  explicit ASRBasedGoogleCloudAudioToText(Options options);
  ~ASRBasedGoogleCloudAudioToText() override;

  // credentials_json, bucket_name, language_code, alternative_language_codes,
  // model, timeout, proxy.
  static const vexo::KwargsSpec& init_spec();
  static std::unique_ptr<ASRBasedGoogleCloudAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  std::shared_ptr<vexo::google::SpeechClient> speech_client;
  std::shared_ptr<vexo::google::StorageClient> storage_client;
  std::string bucket_name;
  std::string language_code;
  std::vector<std::string> alternative_language_codes;
  std::string model;
  int timeout;
  std::optional<std::string> proxy;
  std::shared_ptr<vexo_core::Logger> logger;

 protected:
  // For subclasses: `class_name` names the component in errors and logs.
  ASRBasedGoogleCloudAudioToText(std::string_view class_name, Options options);

  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
  // The whole recognition of resolved audio bytes.
  virtual asio::awaitable<Segments> _transcribe_audio_binary(vexo::Bytes audio_binary_data);
  Segments _convert_google_cloud_response_to_audio_transcripts(
      const vexo::google::LongRunningRecognizeResponse& response);

  // Uploads the FLAC bytes as "audio-files/<uuid4>.flac"; returns the name.
  virtual asio::awaitable<std::string> _upload_audio_to_gcs(vexo::Bytes audio_binary_data);
  // Deletes a staged object; logs a failure and never raises.
  virtual asio::awaitable<void> _delete_file_from_gcs(std::string destination_blob_name);
  // The primary language of a BCP 47 tag as an ISO 639 code; no value for a
  // malformed tag (one debug line).
  std::optional<std::string> _convert_language_code_to_iso_639(std::string_view language_code);
  // The library error to raise in place of a Google client failure, or null
  // when the failure travels on unchanged. Neither raises nor logs.
  std::exception_ptr _translate_speech_error(const std::exception_ptr& error) const;
};

using GoogleCloudAudioToText = ASRBasedGoogleCloudAudioToText;

}  // namespace vexo_multimodal::modality_converter
