// Transcribes audio through an OpenAI-compatible audio-transcription endpoint:
// the official API when no base URL is given, or any server speaking the same
// protocol.
//
//   ASRBasedOpenAIAudioToText whisper({.api_key = std::nullopt,   // OPENAI_API_KEY
//                                      .language = "en"});
//   std::vector<vexo_core::AudioTranscript> segments =
//       co_await whisper.convert(vexo::Value("/data/interview.mp3"));
//
// Each request resolves the source (bytes, a file, base64 text, a
// downloadable URL, a video-platform URL), converts the audio to mono FLAC
// unless its format is listed in `skip_conversion_for_formats`, keeps the
// upload at or under 25 MiB (re-encoding the FLAC at lower quality, or
// refusing an oversize exempt file), asks for verbose JSON with one timestamp
// granularity and parses the reply (segments, words, text, or an LM-style
// answer). Reading, conversion and size reduction run on the worker pool and
// the request is awaited: the caller's event loop is never blocked.
//
// Errors: ComponentConfigError for an unknown granularity or a missing key;
// the source errors of raise_unresolved_source; flac_conversion_error's
// errors (caused by the conversion failure); MediaOperationFailedError for an
// upload that cannot fit, or a custom endpoint's error field; the library
// errors of translate_openai_error (no cause); MediaResultOperationError for
// a reply without a transcript or one that does not validate (no cause).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/openai/client.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text_internal.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

namespace openai_whisper_audio_to_text {
using whisper_detail::MAX_AUDIO_SIZE;
inline constexpr std::string_view BAD_RESPONSE_NEXT_STEP =
    "Check that the transcription endpoint returns Whisper verbose_json, then try again.";
}  // namespace openai_whisper_audio_to_text

struct OpenAIWhisperOptions {
  // Required, but may be null: the client then reads OPENAI_API_KEY.
  std::optional<std::string> api_key{};
  std::string model = "whisper-1";
  std::optional<std::string> language{};
  PromptableASRBasedAudioToTranscript::Prompt prompt{};
  double temperature = 0;
  std::string timestamp_granularity = "segment";
  std::optional<std::string> proxy{};
  std::optional<std::vector<std::string>> skip_conversion_for_formats{};
  std::optional<std::string> base_url{};
  bool merge_consecutive_duplicates = false;
};

class ASRBasedOpenAIAudioToText : public PromptableASRBasedAudioToTranscript {
 public:
  static constexpr std::array<std::string_view, 2> _VALID_TIMESTAMP_GRANULARITIES{"segment",
                                                                                 "word"};

  explicit ASRBasedOpenAIAudioToText(OpenAIWhisperOptions options);

  // api_key (no default), model, language, prompt, temperature,
  // timestamp_granularity, proxy, skip_conversion_for_formats, base_url,
  // merge_consecutive_duplicates.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<ASRBasedOpenAIAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  vexo::openai::Client& client() { return *client_; }
  bool custom_endpoint() const { return _custom_endpoint; }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& language() const { return language_; }
  double temperature() const { return temperature_; }
  const std::string& timestamp_granularity() const { return timestamp_granularity_; }
  const std::optional<std::string>& proxy() const { return proxy_; }
  const std::vector<std::string>& skip_conversion_for_formats() const {
    return skip_conversion_for_formats_;
  }
  bool merge_consecutive_duplicates() const { return merge_consecutive_duplicates_; }

  // Reply parsing (a mapping or an LMOutput handle).
  static vexo::Value _get_val(const vexo::Value& obj, std::string_view key,
                              vexo::Value fallback = {});
  bool _has_transcript_field(const vexo::Value& response) const;
  std::optional<std::string> _to_iso(const std::optional<std::string>& lang) const;
  std::vector<vexo_core::AudioTranscript> _parse_items(const vexo::Value& items,
                                                       const std::optional<std::string>& lang_id,
                                                       std::string_view text_key = "text") const;
  std::vector<vexo_core::AudioTranscript> _parse_openai_whisper_response(
      const vexo::Value& response) const;
  std::vector<vexo_core::AudioTranscript> _merge_duplicate_transcripts(
      std::vector<vexo_core::AudioTranscript> transcripts) const;

  // FLAC under MAX_AUDIO_SIZE re-encoded down the quality ladder, or
  // MediaOperationFailedError when even the lowest step is too large.
  vexo::Bytes _reduce_file_size(const vexo::Bytes& audio_bytes) const;
  // The same with another cap (tests).
  vexo::Bytes _reduce_file_size(const vexo::Bytes& audio_bytes, std::size_t cap) const;

 protected:
  ASRBasedOpenAIAudioToText(std::string_view class_name, OpenAIWhisperOptions options);
  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
  asio::awaitable<Segments> _transcribe_audio_file(vexo::Bytes audio);
  asio::awaitable<Segments> _create_transcription_and_convert(vexo::openai::AudioFile audio_file);

 private:
  std::optional<vexo::openai::Client> client_;
  bool _custom_endpoint = false;
  std::string model_;
  std::optional<std::string> language_;
  double temperature_ = 0;
  std::string timestamp_granularity_;
  std::optional<std::string> proxy_;
  std::vector<std::string> skip_conversion_for_formats_;
  bool merge_consecutive_duplicates_ = false;
};

using OpenAIWhisperAudioToText = ASRBasedOpenAIAudioToText;

}  // namespace vexo_multimodal::modality_converter
