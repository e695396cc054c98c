/*
 * Builds the typed errors the speech engines raise. `debug_info` makes the shared context map,
 * tagged with stage, modality "audio" and source kind, and every other helper passes its context
 * through it. `require_packages` turns a missing optional library into a backend-unavailable
 * error, and `raise_unresolved_source` sorts a source that did not resolve into access-denied,
 * not-found or invalid-input. `translate_openai_error` and `m4a_error` return null when the error
 * is not theirs, so a caller can try one and fall back to another. `operation_failed` wraps a
 * reason and a next step into the transcription task's failure error.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"

#include <unistd.h>

#include <sys/stat.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/build_extras.h"
#include "platform/vexo_core/utils/imports.h"
#include "support/pytext/pytext.h"
#include "support/openai/errors.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/diagnostics.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::modality_converter::asr_errors {
namespace {

// The text after the last "/" or "\", whichever comes later.
std::string base_name(std::string_view path) {
  // Cuts at the later of "/" or "\": "a/b\c.wav" gives "c.wav", and a path with neither separator
  // is returned whole.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

// Built once on the first call and kept for the process's lifetime as the install hint plus a full
// stop.
const std::string& INSTALL_AUDIO_EXTRA() {
  static const std::string text = vexo_core::build_hint(vexo_core::AUDIO_EXTRA) + ".";
  return text;
}

vexo::Map debug_info(std::string_view stage, std::string_view source_kind,
                     const std::exception_ptr& error, const DebugInfoOptions& options) {
  // The "configure" stage is reported with operation "unknown"; every other stage reports
  // "modality_converter.convert".
  vexo::Map context{{"operation", stage == "configure" ? "unknown" : "modality_converter.convert"},
                    {"stage", stage},
                    {"modality", "audio"},
                    {"source_kind", source_kind}};
  // Caller details are merged after the four base keys. The provider error contributes only its
  // type name here, not its contents.
  context.update(options.details);
  if (options.provider_error)
    context.set("error_type", vexo_core::exception_type_name(options.provider_error));
  // Without an error the context goes out as it is; with one, exception_debug_info builds the
  // final map from the error and this context.
  if (!error) return context;
  return exceptions::exception_debug_info(error, context);
}

void require_packages(const std::vector<std::string>& packages, std::string_view backend) {
  std::exception_ptr missing;
  // A vexo_core::BaseError is rethrown unchanged by the earlier handler. Only an ImportError is
  // kept, becoming the cause in the "configure" debug info of the MediaBackendUnavailableError
  // thrown below.
  try {
    vexo_core::check_optional_packages(packages, {.extras = "audio"});
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo_core::ImportError&) {
    missing = std::current_exception();
  }
  if (missing)
    throw exceptions::MediaBackendUnavailableError(
        {.backend = std::string(backend),
         .next_step = INSTALL_AUDIO_EXTRA(),
         .debug_info = debug_info("configure", "unknown", missing)});
}

// Single-package and initializer-list forms, both forwarding to the vector form.
void require_packages(std::string_view package, std::string_view backend) {
  require_packages(std::vector<std::string>{std::string(package)}, backend);
}

void require_packages(std::initializer_list<std::string_view> packages, std::string_view backend) {
  require_packages(std::vector<std::string>(packages.begin(), packages.end()), backend);
}

// This function always throws, and the checks run in order. First, a regular file that exists but
// cannot be read gives access-denied. Next, a missing-looking path gives not-found. Anything else
// is invalid input.
void raise_unresolved_source(std::string_view audio_source, std::string_view valid_input) {
  const std::string candidate(vexo::pytext::strip(audio_source));
  struct stat st {};
  // A path with an embedded NUL is skipped, since `c_str()` would stop at the NUL and stat a
  // shorter path.
  if (candidate.find('\0') == std::string::npos && ::stat(candidate.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && ::access(candidate.c_str(), R_OK) != 0)
    throw exceptions::MediaSourceAccessDeniedError(
        {.source_path = base_name(candidate), .debug_info = debug_info("source_read", "string")});
  // `looks_like_missing_path` gets the raw source, while the name reported is taken from the
  // stripped text with trailing separators removed: " /data/x.wav/ " is reported as "x.wav".
  if (utils::looks_like_missing_path(audio_source))
    throw exceptions::MediaSourceNotFoundError(
        {.source_path = base_name(vexo::pytext::rstrip_chars(candidate, "/\\")),
         .debug_info = debug_info("source_read", "string")});
  throw exceptions::MediaInputInvalidError(
      {.valid_input = std::string(valid_input), .debug_info = debug_info("validate", "string")});
}

std::exception_ptr translate_openai_error(const std::exception_ptr& error,
                                          std::string_view component) {
  namespace oa = vexo::openai;
  const auto* failure = dynamic_cast<const oa::APIError*>(vexo_core::std_exception(error));
  // Any exception that is not an OpenAI APIError is left to the caller, signalled by a null
  // return.
  if (!failure) return nullptr;
  DebugInfoOptions options{.provider_error = error};
  if (const auto* status = dynamic_cast<const oa::APIStatusError*>(failure))
    options.details.set("status_code", status->status_code());
  else if (const auto* invalid = dynamic_cast<const oa::APIResponseValidationError*>(failure))
    options.details.set("status_code", invalid->status_code());
  // Stage "provider_call", source kind "bytes". The status code is taken from a status error or a
  // response-validation error, when there is one.
  vexo::Map info = debug_info("provider_call", "bytes", nullptr, options);

  auto config = [&](const char* parameter, std::string_view next_step) {
    return std::make_exception_ptr(
        exceptions::ComponentConfigError({.component = std::string(component),
                                          .parameter = parameter,
                                          .next_step = std::string(next_step),
                                          .debug_info = info}));
  };
  // Authentication and permission failures point at the api_key parameter, and a not-found failure
  // points at the model. Both become ComponentConfigError rather than operation failures.
  if (dynamic_cast<const oa::AuthenticationError*>(failure) ||
      dynamic_cast<const oa::PermissionDeniedError*>(failure))
    return config("api_key", detail::OPENAI_API_KEY_NEXT_STEP);
  if (dynamic_cast<const oa::NotFoundError*>(failure))
    return config("model", detail::OPENAI_MODEL_NEXT_STEP);
  if (dynamic_cast<const oa::APITimeoutError*>(failure))
    return std::make_exception_ptr(exceptions::MediaOperationTimeoutError(
        {.task = std::string(TRANSCRIPTION_TASK),
         .reason = "the transcription service did not respond in time",
         .next_step = std::string(TIMEOUT_NEXT_STEP),
         .debug_info = info}));
  // kinds[i] is paired with OPENAI_FAILURES[i], so the order BadRequest, RateLimit,
  // InternalServer, APIConnection must match that table's order. The first kind that matches
  // decides the reason and next step.
  const bool kinds[] = {dynamic_cast<const oa::BadRequestError*>(failure) != nullptr,
                        dynamic_cast<const oa::RateLimitError*>(failure) != nullptr,
                        dynamic_cast<const oa::InternalServerError*>(failure) != nullptr,
                        dynamic_cast<const oa::APIConnectionError*>(failure) != nullptr};
  for (std::size_t i = 0; i < detail::OPENAI_FAILURES.size(); ++i)
    if (kinds[i])
      return std::make_exception_ptr(operation_failed(detail::OPENAI_FAILURES[i].reason,
                                                      detail::OPENAI_FAILURES[i].next_step, info));
  // Any other APIError ends as a generic service failure.
  return std::make_exception_ptr(
      operation_failed("the transcription service returned an error", RETRY_OR_CONTACT, info));
}

std::optional<std::int64_t> _readable_sample_rate(const vexo::Bytes& audio) {
  return utils::read_sample_rate(audio);
}

// Returns null unless the bytes are detected as M4A. Otherwise it returns a "decode" failure
// carrying the byte size and the format, with the given error as cause.
std::exception_ptr m4a_error(const vexo::Bytes& audio, const std::exception_ptr& error,
                             std::string_view next_step) {
  if (utils::detect_audio_format(audio) != constants::AudioFormatConstants::FORMAT_M4A) return nullptr;
  const auto size = static_cast<std::int64_t>(audio.size());
  return std::make_exception_ptr(operation_failed(
      "the audio is M4A (AAC in an MP4 container), which cannot be decoded here", next_step,
      debug_info("decode", "bytes", error,
                 {.details = {{"size_bytes", size}, {"audio_format", "m4a"}}})));
}

// This function never returns null. It checks in order: M4A first, then a readable sample rate
// above FLAC_MAX_SAMPLE_RATE_HZ (a 96000 Hz file past the limit is reported as "(96000 Hz) is
// above the …"), and otherwise a MediaProfilingError at the "decode" stage.
std::exception_ptr flac_conversion_error(const vexo::Bytes& audio, const std::exception_ptr& error,
                                         std::string_view m4a_next_step) {
  if (std::exception_ptr m4a = m4a_error(audio, error, m4a_next_step)) return m4a;
  const auto size = static_cast<std::int64_t>(audio.size());
  const std::optional<std::int64_t> rate = _readable_sample_rate(audio);
  if (rate && *rate > FLAC_MAX_SAMPLE_RATE_HZ)
    return std::make_exception_ptr(operation_failed(
        "the audio's sample rate (" + std::to_string(*rate) + " Hz) is above the " +
            std::to_string(FLAC_MAX_SAMPLE_RATE_HZ) + " Hz that FLAC conversion supports",
        "Resample the audio to 48 kHz or lower, then try again.",
        debug_info("process", "bytes", error,
                   {.details = {{"size_bytes", size}, {"sample_rate_hz", *rate}}})));
  return std::make_exception_ptr(exceptions::MediaProfilingError(
      {.debug_info = debug_info("decode", "bytes", error, {.details = {{"size_bytes", size}}})}));
}

exceptions::MediaOperationFailedError operation_failed(std::string_view reason,
                                                       std::string_view next_step,
                                                       vexo::Map info) {
  return exceptions::MediaOperationFailedError({.task = std::string(TRANSCRIPTION_TASK),
                                                .reason = std::string(reason),
                                                .next_step = std::string(next_step),
                                                .debug_info = std::move(info)});
}

// Each issue becomes "location: message", with location parts joined by "." and an empty location
// read as "value". Two issues at ["segments", 0, "text"] and [] give "2 validation errors for
// <title>: segments.0.text: …; value: …", and one issue reads "1 validation error".
std::string _describe_validation_error(const vexo::records::ValidationError& error) {
  std::string entries;
  for (const vexo::records::ValidationIssue& issue : error.issues()) {
    std::string location;
    for (const vexo::Value& part : issue.loc) {
      if (!location.empty()) location += '.';
      location += part.is_string() ? part.as_string() : vexo::str(part);
    }
    if (location.empty()) location = "value";
    if (!entries.empty()) entries += "; ";
    entries += location + ": " + issue.msg;
  }
  const std::size_t n = error.issues().size();
  return std::to_string(n) + " validation " + (n == 1 ? "error" : "errors") + " for " +
         error.title() + ": " + entries;
}

// The debug info is at stage "result" with source kind "unknown". A ValidationError cause also
// adds a readable "original_message", while any other cause is caught and ignored here, so this
// function never throws.
exceptions::MediaResultOperationError invalid_result(std::string_view next_step,
                                                     const std::exception_ptr& error) {
  vexo::Map info = debug_info("result", "unknown", error);
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const vexo::records::ValidationError& v) {
      info.set("original_message", _describe_validation_error(v));
    } catch (...) {
    }
  }
  return exceptions::MediaResultOperationError({.task = std::string(TRANSCRIPTION_TASK),
                                                .next_step = std::string(next_step),
                                                .debug_info = std::move(info)});
}

}  // namespace vexo_multimodal::modality_converter::asr_errors
