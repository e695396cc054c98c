// Transcribes audio by sending the whole recording, as one attachment, to a
// multimodal language model through a request processor, and reads the
// model's structured answer (AudioTranscripts) as timed segments.
//
//   auto transcriber = LMBasedAudioToTranscript::from_preset(
//       "default", vexo::Kwargs{{"model_id", "google/gemini-3.1-flash-lite"}, {"api_key", key}});
//   transcriber->set_prompt_context(vexo::Map{{"topic", "cardiology"}});  // kept for later calls
//   auto segments = co_await transcriber->convert(vexo::Value("/data/talk.wav"));
//   auto once = co_await transcriber->convert(vexo::Value(vexo::Bytes(mp3)),
//                                             {{"prompt_context", vexo::Map{{"topic", "law"}}}});
//
// Sources: audio or video bytes, the path of a local file, or a YouTube URL
// (its audio is downloaded by the model-invocation library). Data URIs and
// text too long for a path are refused before anything is read; other URLs
// are never downloaded. The segments pass through the post-processors, by
// default normalize_transcript_timestamps.
//
// Errors (library errors, their debug_info built by _debug_info): source
// refusals and read failures as the source table says (a failed YouTube
// download names "the YouTube URL", never the URL); a prompt context that is
// not a mapping or uses a reserved request option, refused before any
// request; a missing prompt variable named, without a cause; a time-out of
// the request, with its cause; an unusable answer (no segments, a blocked
// reply, a segment that fails validation, the last with the validation error
// as cause). Errors of the core family, invoker errors included, pass
// through unchanged. Cancellation passes untouched.
//
// The file read, the sniffing of bytes and the download run off the caller's
// event loop (the download is awaited). One instance serves one conversion
// at a time: the cached prompt context has no lock.
#pragma once

#include <asio/awaitable.hpp>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/vexo_inference/request_processor/lm_request_processor.h"
#include "platform/vexo_inference/request_processor/uses_lm_mixin.h"
#include "platform/vexo_inference/schema/attachment.h"
#include "support/value/kwargs_spec.h"
#include "support/value/value.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/prompt_context_aware.h"

namespace vexo_multimodal::modality_converter {

namespace lm_based_audio_to_transcript {

// A step applied to the segments of every conversion: a name (quoted in the
// warning when it returns nothing) and a plain or an awaitable callable that
// returns the new segments, or nullopt to keep those it was given. An empty
// callable is refused (see LMBasedAudioToTranscript).
struct Postprocessor {
  using Segments = std::vector<vexo_core::AudioTranscript>;
  using Plain = std::function<std::optional<Segments>(const Segments&)>;
  using Awaitable = std::function<asio::awaitable<std::optional<Segments>>(Segments)>;

  std::string name;
  std::variant<Plain, Awaitable> call;

  // An object handle named "Postprocessor", and back (nullptr otherwise).
  static vexo::Value to_value(std::shared_ptr<Postprocessor> p);
  static std::shared_ptr<Postprocessor> from_value(const vexo::Value& v);
};

// The default post-processor, named "normalize_transcript_timestamps".
const Postprocessor& NORMALIZE_TIMESTAMPS();

// The option names of LMRequestProcessor::process a prompt context may not use.
inline constexpr std::array<std::string_view, 8> _RESERVED_PROCESS_ARGS{
    "history", "extra_contents", "hyperparameters", "event_emitter",
    "auto_execute_tools", "max_lm_calls", "trace_attributes", "trace_config"};
inline constexpr std::string_view _RESERVED_KEYS_NEXT_STEP =
    "Remove keys reserved for request options: history, extra_contents, hyperparameters, "
    "event_emitter, auto_execute_tools, max_lm_calls, trace_attributes, trace_config.";
inline constexpr std::string_view _PROMPT_CONTEXT_NEXT_STEP =
    "Pass prompt_context as a dict that maps prompt variable names to values.";
inline constexpr std::array<std::string_view, 2> _MISSING_PROMPT_VALUES_NEXT_STEPS{
    "Pass it in prompt_context, or set it with set_prompt_context.",
    "Pass them in prompt_context, or set them with set_prompt_context."};
inline constexpr std::string_view _VALID_AUDIO_SOURCES =
    "Provide audio bytes, the path of an audio file, or a YouTube URL.";
inline constexpr std::string_view _YOUTUBE_SOURCE_LABEL = "the YouTube URL";
inline constexpr std::size_t _MAX_PATH_LENGTH = 4096;
inline constexpr std::size_t _MAX_NAME_LENGTH = 255;

inline constexpr std::string_view _TRANSCRIPTION_TASK = "audio transcription";
inline constexpr std::string_view _TIMEOUT_REASON = "the LM request exceeded its time limit";
inline constexpr std::string_view _TIMEOUT_NEXT_STEP = "Retry the request or increase the LM request timeout.";
inline constexpr std::string_view _NO_RESULT_NEXT_STEP =
    "Check that the selected model supports audio input and structured output, then try again.";
inline constexpr std::string_view _BAD_SEGMENTS_NEXT_STEP =
    "Check that the response schema matches AudioTranscripts, then try again.";
inline constexpr std::string_view _BLOCKED_NEXT_STEP =
    "The model's safety filters blocked this audio. Try different audio or another model.";
inline constexpr std::array<std::string_view, 4> _BLOCKED_FINISH_REASONS{"SAFETY", "BLOCKLIST",
                                                                         "PROHIBITED_CONTENT", "SPII"};
inline constexpr std::string_view _MODEL_NOT_FOUND_NEXT_STEP =
    "Check the model name, and that the API key can use that model.";
inline constexpr std::string_view _CREDENTIALS_MISSING_PARAMETER =
    "API key or Google service account credentials";
inline constexpr std::string_view _CREDENTIALS_MISSING_NEXT_STEP =
    "Pass api_key or set the GOOGLE_API_KEY environment variable, or provide the path to a Google "
    "service account JSON file.";
inline constexpr std::string_view _INVOKER_FAILED_DETAIL = "the model invocation failed";
inline constexpr std::string_view _INVOKER_FAILED_NEXT_STEP =
    "Try again, and contact the application owner if it persists.";

// The diagnostic context of the transcriber's errors: "operation" ("unknown"
// for stage "configure", else "modality_converter.convert"), "stage",
// "modality" "audio", "source_kind", then `details` (replacing those keys).
vexo::Map _debug_info(std::string_view stage, std::string_view source_kind = "unknown",
                      const vexo::Map& details = {});

// A data URI (any letter case), a text longer than 4096 code points, or one
// with a piece between "/" or "\" longer than 255.
bool _is_inline_data(std::string_view source);

// `kwargs` with "lm_request_processor" set to `processor`; a caller's own
// "lm_request_processor" is given twice: vexo_core::TypeError for `class_name`.
vexo::Kwargs with_processor(std::string_view class_name, const vexo::Kwargs& kwargs,
                            vexo_inference::LMRequestProcessorPtr processor);

}  // namespace lm_based_audio_to_transcript

class LMBasedAudioToTranscript : public BaseAudioToTranscript,
                                 public vexo_inference::UsesLM,
                                 public PromptContextAware {
 public:
  // Throws ComponentConfigError (parameter "lm_request_processor") when the
  // processor is null, and (parameter "postprocessors", stage "configure")
  // when a post-processor's callable is empty; one put into `postprocessors`
  // later raises the same error (stage "process") when a conversion reaches
  // it. `postprocessors` nullopt: the default normalisation; an empty list:
  // none.
  explicit LMBasedAudioToTranscript(vexo_inference::LMRequestProcessorPtr lm_request_processor,
                                    std::optional<std::vector<lm_based_audio_to_transcript::Postprocessor>> postprocessors = std::nullopt);

  // lm_request_processor (an LMRequestProcessor handle), postprocessors (a
  // list of Postprocessor handles, or null).
  static const vexo::KwargsSpec& init_spec();
  static std::shared_ptr<LMBasedAudioToTranscript> from_kwargs(const vexo::Kwargs& kwargs);

  // A transcriber of the preset (get_preset_audio_to_transcript); `kwargs`
  // go to the constructor. Nothing is caught.
  static std::shared_ptr<LMBasedAudioToTranscript> from_preset(
      std::optional<std::string> preset_name = std::string(AudioTranscriptPreset::DEFAULT.value()),
      const std::optional<vexo::Kwargs>& lm_invoker_kwargs = std::nullopt,
      const std::optional<vexo::Kwargs>& prompt_builder_kwargs = std::nullopt,
      const vexo::Kwargs& kwargs = {});
  // Joins the two into an LMRequestProcessor and constructs with `kwargs`.
  static std::shared_ptr<LMBasedAudioToTranscript> from_lm_components(
      std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder,
      std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker, const vexo::Kwargs& kwargs = {});

  // Renders the prompts and calls the model. Emptied later, set_prompt and
  // conversions raise the constructor's ComponentConfigError.
  vexo_inference::LMRequestProcessorPtr lm_request_processor;
  // The processor's prompt builder at construction (or set_prompt).
  std::shared_ptr<vexo_inference::PromptBuilder> prompt;
  // Prompt variables of every later conversion that brings none.
  vexo::Map _prompt_context;
  std::vector<lm_based_audio_to_transcript::Postprocessor> postprocessors;

  // Replaces the cached context with a copy of `prompt_context` (a mapping,
  // or null for none). Anything else raises ComponentConfigError (parameter
  // "prompt_context") and keeps the cache. Keys are checked when used.
  void set_prompt_context(const vexo::Value& prompt_context = {}) override;
  // Sends `prompt` from the next conversion on: it becomes the processor's
  // prompt builder. Null raises vexo_core::TypeError.
  void set_prompt(std::shared_ptr<const vexo_inference::PromptBuilder> prompt) override;
  void clear_prompt_context() { _prompt_context = {}; }

  // Template variables with neither a default nor a value in `prompt_context`, sorted.
  std::vector<std::string> _missing_prompt_values(const vexo::Map& prompt_context) const;
  // Whether the invoker is a GoogleLMInvoker built with neither an API key
  // nor Vertex AI credentials.
  bool _google_invoker_without_credentials() const;
  // The library error for an invoker error (returned, not raised, without a
  // cause); no text of the error reaches it.
  std::exception_ptr _translate_invoker_error(const std::exception_ptr& error) const;
  // The validated segments of the answer; raises MediaResultOperationError.
  std::vector<vexo_core::AudioTranscript> _extract_audio_transcripts(
      const vexo_inference::LMOutput& response) const;
  static std::vector<vexo_core::AudioTranscript> _validate_transcripts(const vexo::Value& structured_output,
                                                                       bool blocked = false);
  // The one attachment of a source.
  asio::awaitable<vexo_inference::AttachmentPtr> _resolve_audio_attachment(vexo::Value audio_source) const;
  // Awaits the processor once with the prompt context, the attachment and
  // the option "event_emitter".
  asio::awaitable<vexo_inference::LMOutput> _invoke_transcription(vexo_inference::AttachmentPtr attachment,
                                                                  vexo::Kwargs options);

  static constexpr std::array<std::string_view, 2> _supported_mime_types{"audio/*", "video/*"};

 protected:
  LMBasedAudioToTranscript(std::string_view class_name, vexo_inference::LMRequestProcessorPtr lm_request_processor,
                           std::optional<std::vector<lm_based_audio_to_transcript::Postprocessor>> postprocessors);

  // next_step when the provider rejects the credentials.
  virtual std::string _credentials_rejected_next_step() const;

  asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override;
};

}  // namespace vexo_multimodal::modality_converter
