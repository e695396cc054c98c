// Transcribes audio with a Qwen3-ASR model behind an OpenAI-compatible
// chat-completions server (for example a self-hosted vLLM).
//
//   ASRBasedQwenAudioToText qwen({.base_url = "http://asr.internal:8000/v1",
//                                 .timestamp_granularity = "word"});
//   qwen.set_prompt_context(vexo::Map{{"topic", "cardiology"}});
//   std::vector<vexo_core::AudioTranscript> words =
//       co_await qwen.convert(vexo::Value(vexo::Bytes(wav)));
//
// The whole audio travels in one request, as a base64 data URI in an
// "audio_url" content part after an optional text part holding the rendered
// prompt. With `align_text` the server aligns that reference text instead of
// recognising speech. The tagged reply becomes one segment per word, or words
// merged into segments wherever the silence between two reaches
// `segment_gap_threshold`; a reply that does not follow the layout becomes
// one untimed segment.
//
// Errors: ComponentConfigError for an unknown timestamp granularity or a
// negative or NaN timeout;
// MediaInputUnsupportedError for bytes that are neither audio, video nor
// unrecognised; the source errors of raise_unresolved_source; the library
// errors of translate_openai_error for a failed request (no cause attached);
// MediaResultOperationError for an empty, blank or cut-off reply.
// Cancellation of the awaiting coroutine passes through untouched. Network
// calls are awaited; reading and encoding run on the worker pool.
//
// Settings: the default key is the non-secret placeholder of
// VEXO_QWEN_ASR_DEFAULT_API_KEY ("EMPTY", for servers that need no key) and
// the default server VEXO_QWEN_ASR_DEFAULT_BASE_URL
// ("http://localhost:8000/v1"); keys may travel over plain http, since
// such servers are usually self-hosted.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/openai/client.h"
#include "support/value/kwargs_spec.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/promptable_asr_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text_internal.h"

namespace vexo_multimodal::modality_converter {

namespace qwen_asr_audio_to_text {
using qwen_asr_detail::DEFAULT_SEGMENT_GAP_THRESHOLD;
using qwen_asr_detail::TAG_LANGUAGE;
using qwen_asr_detail::TAG_TEXT;
using qwen_asr_detail::TAG_TIMESTAMPS;
using qwen_asr_detail::WORD_TIMESTAMP_PATTERN;
inline constexpr double DEFAULT_REQUEST_TIMEOUT = 120.0;
inline constexpr std::string_view DEFAULT_MIME_TYPE = "audio/wav";
inline constexpr std::string_view UNKNOWN_MIME_TYPE = "application/octet-stream";
// The default key and server (build settings).
std::string default_api_key();
std::string default_base_url();
}  // namespace qwen_asr_audio_to_text

struct QwenAsrOptions {
  std::string api_key = qwen_asr_audio_to_text::default_api_key();
  std::string model = "Qwen/Qwen3-ASR-1.7B";
  std::string base_url = qwen_asr_audio_to_text::default_base_url();
  PromptableASRBasedAudioToTranscript::Prompt prompt{};
  std::optional<std::string> align_text{};
  double temperature = 0.01;
  long long max_tokens = 1024;
  std::string timestamp_granularity = "segment";
  double segment_gap_threshold = qwen_asr_audio_to_text::DEFAULT_SEGMENT_GAP_THRESHOLD;
  std::optional<std::string> proxy{};
  // Seconds per request attempt; 0 (or a limit past vexo::duration::LONGEST)
  // is no limit.
  double timeout = qwen_asr_audio_to_text::DEFAULT_REQUEST_TIMEOUT;
};

class ASRBasedQwenAudioToText : public PromptableASRBasedAudioToTranscript {
 public:
  static constexpr std::array<std::string_view, 2> _VALID_TIMESTAMP_GRANULARITIES{"word",
                                                                                 "segment"};

  explicit ASRBasedQwenAudioToText(QwenAsrOptions options = {});

  // api_key, model, base_url, prompt, align_text, temperature, max_tokens,
  // timestamp_granularity, segment_gap_threshold, proxy, timeout.
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<ASRBasedQwenAudioToText> from_kwargs(const vexo::Kwargs& kwargs);

  // The client shared by every request (tests shorten its retries).
  vexo::openai::Client& client() { return *client_; }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& align_text() const { return align_text_; }
  double temperature() const { return temperature_; }
  long long max_tokens() const { return max_tokens_; }
  const std::string& timestamp_granularity() const { return timestamp_granularity_; }
  double segment_gap_threshold() const { return segment_gap_threshold_; }
  const std::optional<std::string>& proxy() const { return proxy_; }

  // "data:<mime>;base64,<audio>", the MIME type from the container the audio
  // reader reports ("audio/wav" when it reports none it knows).
  std::string _build_audio_data_uri(const vexo::Bytes& audio_bytes) const;
  std::vector<vexo_core::AudioTranscript> _parse_qwen_response(std::string_view raw_text) const;
  std::optional<std::string> _extract_language(std::string_view raw_text) const;
  std::string _extract_text(std::string_view raw_text) const;
  std::vector<vexo_core::AudioTranscript> _extract_word_timestamps(
      std::string_view raw_text, const std::optional<std::string>& lang_id) const;
  std::vector<vexo_core::AudioTranscript> _group_words_by_gap(
      std::vector<vexo_core::AudioTranscript> words, const std::optional<std::string>& lang_id) const;
  // The ISO 639-1 code of a language name, or nothing for an empty or
  // unknown name. Needs the language-tag facility for a non-empty name.
  std::optional<std::string> _to_iso(const std::optional<std::string>& lang) const;

 protected:
  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
  asio::awaitable<Segments> _transcribe(vexo::Bytes audio_bytes);
  // For subclasses, which report their own class name.
  ASRBasedQwenAudioToText(std::string_view class_name, QwenAsrOptions options);

 private:
  std::optional<vexo::openai::Client> client_;
  std::string model_;
  std::optional<std::string> align_text_;
  double temperature_;
  long long max_tokens_;
  std::string timestamp_granularity_;
  double segment_gap_threshold_;
  std::optional<std::string> proxy_;
};

using QwenAsrAudioToText = ASRBasedQwenAudioToText;

}  // namespace vexo_multimodal::modality_converter
