// One vocabulary of failures for every speech engine: the diagnostic context
// of an error, and the turning of an engine's typical failures (a missing
// optional package, a source nothing could load, a failed FLAC conversion, a
// failed provider call, an unusable result) into the library's errors.
//
//   asr_errors::require_packages({"sndfile"}, "Google Cloud Speech-to-Text");
//   try { flac = utils::convert_audio_to_mono_flac(audio); }
//   catch (const vexo_core::RuntimeError& e) { throw asr_errors::flac_conversion_error(audio, e); }
//   throw asr_errors::operation_failed("the service returned no result", asr_errors::RETRY_OR_CONTACT,
//                                      asr_errors::debug_info("provider_call", "bytes"));
//
// Rules: a provider's failure contributes only its class name (and an HTTP
// status) to the diagnostics, never its message; a local failure contributes
// its class name and its redacted, bounded message and traceback; no message
// or diagnostic field repeats the caller's source (at most a local path's
// base name). None of these functions logs.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/exceptions/base.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"

namespace vexo::records {
class ValidationError;
}

namespace vexo_multimodal::modality_converter::asr_errors {

inline constexpr std::string_view TRANSCRIPTION_TASK = "audio transcription";
// The next step of a missing optional package: the audio extra's build hint
// (vexo_core::AUDIO_EXTRA) as a sentence.
const std::string& INSTALL_AUDIO_EXTRA();
inline constexpr std::string_view RETRY_OR_CONTACT =
    "Try again, and contact the application owner if it persists.";
inline constexpr std::int64_t FLAC_MAX_SAMPLE_RATE_HZ = 655350;
inline constexpr std::string_view TIMEOUT_NEXT_STEP = "Try again later, or use shorter audio.";
// What to do with M4A audio, which the audio decoder cannot read: engines that
// always convert, and engines that can upload a format unconverted.
inline constexpr std::string_view M4A_CONVERT_NEXT_STEP =
    "Convert it to WAV, FLAC, MP3 or Ogg, then try again.";
inline constexpr std::string_view M4A_SKIP_OR_CONVERT_NEXT_STEP =
    "List \"m4a\" in skip_conversion_for_formats to upload it as it is, or convert it to WAV, "
    "FLAC, MP3 or Ogg, then try again.";
inline constexpr std::string_view VALID_SOURCE_WITH_URLS =
    "Provide audio bytes, the path of an audio file, a base64 string of audio, a downloadable "
    "audio URL, or a YouTube URL.";

namespace detail {
inline constexpr std::string_view OPENAI_API_KEY_NEXT_STEP =
    "Check the API key for the transcription endpoint and try again.";
inline constexpr std::string_view OPENAI_MODEL_NEXT_STEP =
    "Check the model name, and that the API key can use that model.";

struct OpenAIFailure {
  std::string_view kind;
  std::string_view reason;
  std::string_view next_step;
};
// Further failure kinds of the OpenAI-compatible client, tested in this order.
inline constexpr std::array<OpenAIFailure, 4> OPENAI_FAILURES{{
    {"BadRequestError", "the transcription service rejected the request",
     "Check the audio and the converter's model and language settings, then try again."},
    {"RateLimitError", "the transcription service is rate-limiting requests",
     "Wait and try again later."},
    {"InternalServerError", "the transcription service returned an internal error",
     "Try again later."},
    {"APIConnectionError", "the transcription service could not be reached",
     "Check the network connection and the endpoint URL, then try again."},
}};
}  // namespace detail

struct DebugInfoOptions {
  // A provider's failure: only its class name is kept ("error_type").
  std::exception_ptr provider_error = nullptr;
  // Further details ("size_bytes", "status_code", ...), merged over the four
  // context keys.
  vexo::Map details{};
};

// The diagnostic context: "operation" ("unknown" for the stage "configure",
// else "modality_converter.convert"), "stage", "modality" "audio",
// "source_kind", the details, the provider's "error_type"; with a local
// `error`, its "error_type", "original_message" and "traceback" below them.
vexo::Map debug_info(std::string_view stage, std::string_view source_kind = "unknown",
                     const std::exception_ptr& error = nullptr,
                     const DebugInfoOptions& options = {});

// Checks the optional packages with the extra "audio". A missing one raises
// MediaBackendUnavailableError (backend `backend`, next step
// INSTALL_AUDIO_EXTRA()) without a cause; errors of the core family pass.
void require_packages(const std::vector<std::string>& packages, std::string_view backend);
void require_packages(std::string_view package, std::string_view backend);
void require_packages(std::initializer_list<std::string_view> packages, std::string_view backend);

// Always raises, for a text source no reader could load:
// MediaSourceAccessDeniedError for an existing regular file that may not be
// read, MediaSourceNotFoundError for what looks like a missing path (both
// naming only the base name), MediaInputInvalidError with `valid_input`
// otherwise.
[[noreturn]] void raise_unresolved_source(std::string_view audio_source,
                                          std::string_view valid_input);

// The library error to raise in place of a failure of the OpenAI-compatible
// client (support/openai), or null when `error` is not one: an
// authentication or permission failure is ComponentConfigError on "api_key",
// not found on "model"; a time-out MediaOperationTimeoutError; the kinds of
// OPENAI_FAILURES and any other client failure MediaOperationFailedError.
// Only the failure's class name and status code reach the diagnostics.
std::exception_ptr translate_openai_error(const std::exception_ptr& error,
                                          std::string_view component);

// For a failure to decode M4A audio (which the audio decoder cannot read):
// MediaOperationFailedError naming the format, with `next_step`; null when
// `audio` is no M4A.
std::exception_ptr m4a_error(const vexo::Bytes& audio, const std::exception_ptr& error,
                             std::string_view next_step);

// For a failure of convert_audio_to_mono_flac: m4a_error with `m4a_next_step`
// for M4A audio, MediaOperationFailedError when the header's sample rate is
// above FLAC_MAX_SAMPLE_RATE_HZ, otherwise MediaProfilingError. Returned
// (std::rethrow_exception raises it).
std::exception_ptr flac_conversion_error(const vexo::Bytes& audio, const std::exception_ptr& error,
                                         std::string_view m4a_next_step = M4A_CONVERT_NEXT_STEP);

// MediaOperationFailedError with the transcription task.
exceptions::MediaOperationFailedError operation_failed(std::string_view reason,
                                                       std::string_view next_step,
                                                       vexo::Map info);

// MediaResultOperationError for an unusable provider result; a validation
// error's message is replaced by its one-line summary.
exceptions::MediaResultOperationError invalid_result(
    std::string_view next_step = RETRY_OR_CONTACT, const std::exception_ptr& error = nullptr);

// "1 validation error for AudioTranscript: start_time: Input should be a valid number"
std::string _describe_validation_error(const vexo::records::ValidationError& error);

// The sample rate of the audio header, or nothing.
std::optional<std::int64_t> _readable_sample_rate(const vexo::Bytes& audio);

}  // namespace vexo_multimodal::modality_converter::asr_errors
