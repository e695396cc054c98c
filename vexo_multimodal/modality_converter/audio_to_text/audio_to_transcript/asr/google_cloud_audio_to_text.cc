/*
 * Transcribes audio through the Google Cloud speech service and turns its results into timed
 * transcript segments. The constructor checks packages, the timeout and the service-account key,
 * then builds speech and storage clients that share one set of credentials. _convert resolves a
 * source into audio bytes: raw bytes, a file path, base64, a downloadable URL or a YouTube URL,
 * tried in that order. _transcribe_audio_binary then converts the audio to mono FLAC and sends it
 * inline, or stages it in the bucket when it is too long. It runs a long-running recognition
 * within the timeout and removes any staged object on every exit. Provider failures are mapped to
 * library errors by _translate_speech_error, and the upload adds bucket-specific errors of its
 * own.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/google_cloud_audio_to_text.h"

#include <openssl/rand.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/google/errors.h"
#include "support/google/service_account.h"
#include "support/google/speech.h"
#include "support/google/storage.h"
#include "support/langtag/langtag.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::modality_converter {
namespace {

namespace gc = google_cloud_audio_to_text;
namespace ae = asr_errors;
using exceptions::ComponentConfigError;
using exceptions::MediaOperationTimeoutError;
using vexo_core::AudioTranscript;

constexpr std::string_view kClassName = "ASRBasedGoogleCloudAudioToText";
constexpr std::string_view kBackend = "Google Cloud Speech-to-Text";

// Built once on first use and shared by init_spec and from_kwargs; bucket_name is the only
// required option, and credentials_json keeps whatever value it is given, so load_key decides
// whether it is a path or a mapping.
const vexo::OptionsTable<GoogleCloudAudioToTextOptions>& table() {
  using O = GoogleCloudAudioToTextOptions;
  static const auto t = vexo::OptionsTable<O>(std::string(kClassName))
                            .custom({"credentials_json"}, [](O& o, const vexo::Value& v) { o.credentials_json = v; })
                            .required("bucket_name", &O::bucket_name)
                            .optional("language_code", &O::language_code)
                            .optional("alternative_language_codes", &O::alternative_language_codes)
                            .optional("model", &O::model)
                            .optional("timeout", &O::timeout)
                            .optional("proxy", &O::proxy);
  return t;
}

// A random (version 4) UUID in its canonical 36-character form.
std::string uuid4() {
  unsigned char b[16];
  // RAND_bytes returns 1 only on success; any other result leaves the buffer unusable, so the call
  // fails instead of producing a predictable name.
  if (RAND_bytes(b, sizeof b) != 1) throw vexo_core::RuntimeError("No random bytes are available.");
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary 10
  // (the variant); the other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping; 32 hex digits plus 4
    // hyphens make 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

// Diagnostics for a provider failure: stage "provider_call", source kind "bytes" and only the
// failure's class name, plus "status_code" when a status is given.
vexo::Map provider_context(const std::exception_ptr& error, std::optional<long> status = std::nullopt) {
  ae::DebugInfoOptions options{.provider_error = error};
  if (status) options.details.set("status_code", vexo::Value(static_cast<std::int64_t>(*status)));
  return ae::debug_info("provider_call", "bytes", nullptr, options);
}

// The whole wait for a recognition's result: `seconds` must be above 0, since
// a recognition started without time to finish is billed for nothing.
std::chrono::milliseconds recognition_limit(std::string_view component, int seconds) {
  // A conversion that gives nothing, or a zero length, is rejected as a configuration error at the
  // "configure" stage.
  const std::optional<std::chrono::milliseconds> limit = vexo::duration::from_seconds(seconds);
  if (!limit || limit->count() == 0) {
    throw ComponentConfigError({.component = std::string(component),
                                .parameter = "timeout",
                                .next_step = "Set timeout to a whole number of seconds greater than 0.",
                                .debug_info = ae::debug_info("configure")});
  }
  return *limit;
}

// The service-account key of `credentials_json`: a key file's path or its
// parsed content, the PEM checked too.
vexo::google::ServiceAccountKey load_key(const vexo::Value& credentials_json) {
  vexo::google::ServiceAccountKey key;
  if (credentials_json.is_string()) {
    // A string is taken as the path of a key file, and a mapping is serialised back to JSON and
    // parsed as the key's content.
    key = vexo::google::ServiceAccountKey::from_file(credentials_json.as_string());
  } else if (credentials_json.is_map()) {
    key = vexo::google::ServiceAccountKey::from_json(vexo::dump_json(credentials_json));
  } else {
    throw vexo_core::TypeError("credentials_json must be a path or a mapping of service account info.");
  }
  // Checking the private key here makes a malformed PEM fail at construction rather than at the
  // first token request.
  key.check_private_key();
  return key;
}

}  // namespace

ASRBasedGoogleCloudAudioToText::ASRBasedGoogleCloudAudioToText(Options options)
    : ASRBasedGoogleCloudAudioToText(kClassName, std::move(options)) {}

ASRBasedGoogleCloudAudioToText::ASRBasedGoogleCloudAudioToText(std::string_view class_name, Options options)
    : ASRBasedAudioToTranscript(class_name) {
  // The package check comes first, so a build without the package fails before credentials are
  // read.
  ae::require_packages("google", kBackend);
  // Called only to validate the timeout; the limit itself is computed again for each
  // transcription.
  recognition_limit(class_name, options.timeout);
  std::shared_ptr<vexo::google::ServiceAccountCredentials> credentials;
  std::exception_ptr failure;
  // Only OS, value and type errors from reading or parsing the key become a credentials_json
  // configuration error; any other exception propagates unchanged.
  try {
    credentials = std::make_shared<vexo::google::ServiceAccountCredentials>(
        load_key(options.credentials_json), std::vector<std::string>{std::string(vexo::google::kCloudPlatformScope)},
        vexo::google::CredentialsOptions{.token_uri = options.endpoints.token_uri});
  } catch (const vexo_core::OSError&) {
    failure = std::current_exception();
  } catch (const vexo_core::ValueError&) {
    failure = std::current_exception();
  } catch (const vexo_core::TypeError&) {
    failure = std::current_exception();
  }
  if (failure) {
    // The failure is passed as the local error, so its class name, redacted message and traceback
    // reach the diagnostics, while the message itself names only the parameter.
    throw ComponentConfigError({.component = std::string(class_name),
                                .parameter = "credentials_json",
                                .next_step = std::string(gc::_CREDENTIALS_NEXT_STEP),
                                .debug_info = ae::debug_info("configure", "unknown", failure)});
  }
  speech_client = std::make_shared<vexo::google::SpeechClient>(
      credentials, vexo::google::SpeechOptions{.endpoint = options.endpoints.speech,
                                               .clock = options.endpoints.clock,
                                               .sleep = options.endpoints.sleep});
  storage_client = std::make_shared<vexo::google::StorageClient>(
      credentials, vexo::google::StorageOptions{.endpoint = options.endpoints.storage});
  bucket_name = std::move(options.bucket_name);
  language_code = std::move(options.language_code);
  if (options.alternative_language_codes) {
    auto& codes = *options.alternative_language_codes;
    // At most the first three codes are kept: five codes keep the first three, and an empty list
    // stays empty, whereas leaving the option unset gives the default three.
    alternative_language_codes.assign(codes.begin(), codes.begin() + std::min<std::size_t>(codes.size(), 3));
  } else {
    alternative_language_codes = {"id-ID", "en-US", "en-GB"};
  }
  model = std::move(options.model);
  timeout = options.timeout;
  proxy = std::move(options.proxy);
  logger = vexo_core::LoggerManager().get_logger(class_name);
}

ASRBasedGoogleCloudAudioToText::~ASRBasedGoogleCloudAudioToText() = default;

const vexo::KwargsSpec& ASRBasedGoogleCloudAudioToText::init_spec() { return table().spec(); }

std::unique_ptr<ASRBasedGoogleCloudAudioToText> ASRBasedGoogleCloudAudioToText::from_kwargs(
    const vexo::Kwargs& kwargs) {
  return std::make_unique<ASRBasedGoogleCloudAudioToText>(table().from_kwargs(kwargs));
}

asio::awaitable<BaseAudioToText::Segments> ASRBasedGoogleCloudAudioToText::_convert(vexo::Value audio_source,
                                                                                   vexo::Kwargs) {
  // Bytes skip source resolution and go straight to transcription.
  if (audio_source.is_bytes()) {
    logger->debug("Converting audio source: %s", utils::describe_source_for_log(audio_source.as_bytes()));
    logger->debug("Audio source is bytes data.");
    co_return co_await _transcribe_audio_binary(audio_source.as_bytes());
  }
  const std::string source = audio_source.as_string();
  const std::string label = utils::describe_source_for_log(source);
  logger->debug("Converting audio source: %s", label);

  // Each reader either gives audio or nothing; an empty result counts as a miss, so the next
  // reader is tried.
  utils::MaybeAudio audio = co_await utils::get_audio_from_file_path_async(source);
  if (audio && !audio->empty()) {
    logger->debug("Audio source is a valid audio file path: %s", label);
    co_return co_await _transcribe_audio_binary(std::move(*audio));
  }
  audio = co_await utils::get_audio_from_base64_async(source);
  if (audio && !audio->empty()) {
    logger->debug("Audio source is a valid base64 encoded audio string: %s", label);
    co_return co_await _transcribe_audio_binary(std::move(*audio));
  }
  audio = co_await utils::get_audio_from_downloadable_url_async(source);
  if (audio && !audio->empty()) {
    logger->debug("Audio source is a valid downloadable audio URL: %s", label);
    co_return co_await _transcribe_audio_binary(std::move(*audio));
  }
  audio = co_await utils::get_audio_from_youtube_url_async(source, proxy);
  if (audio && !audio->empty()) {
    logger->debug("Audio source is a valid YouTube URL: %s", label);
    co_return co_await _transcribe_audio_binary(std::move(*audio));
  }
  // Reached only when all four readers missed; it always throws, with a message that names at most
  // the base name of a local path.
  ae::raise_unresolved_source(source, ae::VALID_SOURCE_WITH_URLS);
}

asio::awaitable<BaseAudioToText::Segments> ASRBasedGoogleCloudAudioToText::_transcribe_audio_binary(
    vexo::Bytes audio_binary_data) {
  // The field may have changed since construction: checked before any work.
  const std::chrono::milliseconds limit = recognition_limit(class_name(), timeout);
  // 1. Mono FLAC, off the event loop; a codec failure names the audio.
  vexo::Bytes flac;
  std::exception_ptr codec_failure;
  try {
    // The conversion runs off the event loop; only SoundFileError is captured, and any other
    // failure propagates unchanged.
    flac = co_await vexo_core::asyncify(&utils::convert_audio_to_mono_flac)(audio_binary_data);
  } catch (const utils::SoundFileError&) {
    codec_failure = std::current_exception();
  }
  if (codec_failure) {
    try {
      // flac_conversion_error returns the library error without raising it; rethrowing it here
      // lets the cause be attached before it propagates.
      std::rethrow_exception(ae::flac_conversion_error(audio_binary_data, codec_failure));
    } catch (vexo_core::Exception& error) {
      error.set_cause(codec_failure);
      throw;
    }
  }
  // The original audio is released once FLAC exists, so only one copy stays in memory while the
  // request runs.
  audio_binary_data = vexo::Bytes();

  // 2.-3. Inline or staged.
  const double duration = co_await vexo_core::asyncify(&utils::get_audio_duration)(flac);
  vexo::google::RecognitionAudio audio;
  std::optional<std::string> staged;
  if (duration > gc::MAX_AUDIO_DURATION) {
    logger->debug("Audio duration exceeds %d seconds, uploading to GCS", gc::MAX_AUDIO_DURATION);
    staged = co_await _upload_audio_to_gcs(flac);
    audio = vexo::google::RecognitionAudio::from_uri("gs://" + bucket_name + "/" + *staged);
  } else {
    auto encode = [](const vexo::Bytes& bytes) {
      return vexo::google::RecognitionAudio::from_content(bytes.data);
    };
    audio = co_await vexo_core::asyncify(encode)(flac);
  }
  // The FLAC buffer is no longer needed, since the request now holds either its content or its
  // URI.
  flac = vexo::Bytes();

  // 4. The request.
  vexo::google::RecognitionConfig config{.enable_automatic_punctuation = true,
                                         .language_code = language_code,
                                         .alternative_language_codes = alternative_language_codes,
                                         .model = model,
                                         .audio_channel_count = 1};
  logger->debug("Transcribing audio with config: %s", config.to_string());

  // 5.-7. Recognition, failure translation, then the staged object's removal
  // on every exit (shielded from a cancellation, which then continues).
  vexo::google::LongRunningRecognizeResponse response;
  std::exception_ptr failure;
  try {
    // Every exception is captured so that the staged object's removal below still runs before
    // anything is raised.
    response = co_await speech_client->long_running_recognize(config, audio, limit);
  } catch (...) {
    failure = std::current_exception();
  }
  std::exception_ptr raised = failure;
  // A cancellation is never translated; an untranslatable failure is raised as it is, and a
  // translated one replaces it while only the original's class name is logged.
  if (failure && !vexo_core::is_cancellation(failure)) {
    if (std::exception_ptr translated = _translate_speech_error(failure)) {
      logger->error("Error transcribing audio: %s", vexo_core::exception_type_name(failure));
      raised = translated;
    }
  }
  if (staged) {
    // After a failure, including a cancellation, the cancellation state is reset so that the
    // deletion can be awaited.
    if (failure) co_await asio::this_coro::reset_cancellation_state();
    auto executor = co_await asio::this_coro::executor;
    // Spawning with an empty cancellation slot keeps an outer cancellation from interrupting the
    // deletion; the saved cancellation is rethrown afterwards.
    co_await asio::co_spawn(executor, _delete_file_from_gcs(*staged),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  }
  if (raised) std::rethrow_exception(raised);

  logger->debug("Received transcription response with %d results", static_cast<std::int64_t>(response.results.size()));
  co_return _convert_google_cloud_response_to_audio_transcripts(response);
}

BaseAudioToText::Segments ASRBasedGoogleCloudAudioToText::_convert_google_cloud_response_to_audio_transcripts(
    const vexo::google::LongRunningRecognizeResponse& response) {
  Segments segments;
  std::int64_t start = 0;
  for (const auto& result : response.results) {
    // The end time is truncated to whole seconds, and each segment starts where the previous one
    // ended. For example, ends of 2.7 s and 5.9 s give the segments 0–2 and 2–5.
    const std::int64_t end = std::chrono::duration_cast<std::chrono::seconds>(result.result_end_time).count();
    std::optional<std::string> lang_id = _convert_language_code_to_iso_639(result.language_code);
    // A result without alternatives cannot yield text, so the whole response is rejected as an
    // invalid result.
    if (result.alternatives.empty()) {
      throw ae::invalid_result("Try again, and check the audio and language settings if it persists.");
    }
    segments.push_back(AudioTranscript{.text = result.alternatives.front().transcript,
                                       .start_time = static_cast<double>(start),
                                       .end_time = static_cast<double>(end),
                                       .lang_id = std::move(lang_id)});
    start = end;
  }
  return segments;
}

asio::awaitable<std::string> ASRBasedGoogleCloudAudioToText::_upload_audio_to_gcs(vexo::Bytes audio_binary_data) {
  // A fresh random name under "audio-files/" keeps concurrent uploads to the same bucket from
  // overwriting each other.
  const std::string name = "audio-files/" + uuid4() + ".flac";
  std::exception_ptr failure;
  try {
    co_await storage_client->upload(bucket_name, name, std::move(audio_binary_data.data));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    logger->debug("Successfully uploaded audio to GCS: %s", name);
    co_return name;
  }
  auto bucket_error = [&](long status, std::string_view next_step) {
    return ComponentConfigError({.component = class_name(),
                                 .parameter = "bucket_name",
                                 .next_step = std::string(next_step),
                                 .debug_info = provider_context(failure, status)});
  };
  // Bucket-specific failures become configuration errors on bucket_name, with status 404 or 403.
  // The empty catch-all lets every other failure continue to the general handling below.
  try {
    std::rethrow_exception(failure);
  } catch (const vexo::google::NotFound&) {
    throw bucket_error(404, "Use an existing bucket that the service account can write to.");
  } catch (const vexo::google::Forbidden&) {
    throw bucket_error(403, "Use a bucket that the service account can write to, or grant it permission to create "
                            "objects in this bucket.");
  } catch (const vexo::google::PermissionDenied&) {
    throw bucket_error(403, "Use a bucket that the service account can write to, or grant it permission to create "
                            "objects in this bucket.");
  } catch (...) {
  }
  // A cancellation propagates as it is, and failures that cannot be translated are raised raw.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  std::exception_ptr translated = _translate_speech_error(failure);
  if (!translated) std::rethrow_exception(failure);
  logger->error("Error uploading audio to GCS: %s", vexo_core::exception_type_name(failure));
  std::rethrow_exception(translated);
}

asio::awaitable<void> ASRBasedGoogleCloudAudioToText::_delete_file_from_gcs(std::string destination_blob_name) {
  std::exception_ptr failure;
  try {
    co_await storage_client->remove(bucket_name, destination_blob_name);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed removal is only logged, with the failure's class name, and never raised, so it cannot
  // mask the transcription's own result or error.
  if (failure) {
    logger->warning("Could not delete the uploaded audio from GCS: %s", vexo_core::exception_type_name(failure));
  } else {
    logger->debug("Successfully deleted audio file from GCS: %s", destination_blob_name);
  }
}

std::optional<std::string> ASRBasedGoogleCloudAudioToText::_convert_language_code_to_iso_639(
    std::string_view code) {
  // Checked on every call, so a missing language-tag package raises even for a valid code.
  ae::require_packages("langtag", "audio language detection");
  try {
    // Only the primary language subtag is returned; a tag that cannot be parsed gives nothing, and
    // the segment then has no lang_id.
    return vexo::langtag::primary_language(code);
  } catch (const vexo::langtag::LanguageTagError&) {
    logger->debug("Failed to convert language code: %s to ISO 639 code", std::string(code));
    return std::nullopt;
  }
}

std::exception_ptr ASRBasedGoogleCloudAudioToText::_translate_speech_error(const std::exception_ptr& error) const {
  namespace g = vexo::google;
  const std::exception* e = vexo_core::std_exception(error);
  // Null for a non-standard exception, a cancellation, or an error already in the library's
  // family, so the caller rethrows it unchanged.
  if (e == nullptr || vexo_core::is_cancellation(error) || dynamic_cast<const vexo_core::BaseError*>(e)) {
    return nullptr;
  }
  const vexo::Map context = provider_context(error);
  auto failed = [&](std::string_view reason, std::string_view next_step) {
    return std::make_exception_ptr(ae::operation_failed(reason, next_step, context));
  };
  // The tests run in this order and the first match decides. A time-out comes first, then
  // credential and access failures, then a rejected argument, a transport failure, and finally any
  // other API call error.
  if (dynamic_cast<const vexo_core::TimeoutError*>(e)) {
    return std::make_exception_ptr(MediaOperationTimeoutError({.task = std::string(ae::TRANSCRIPTION_TASK),
                                                               .reason = "the transcription did not finish within "
                                                                         "the configured timeout",
                                                               .next_step = "Increase timeout, or use shorter audio.",
                                                               .debug_info = context}));
  }
  if (dynamic_cast<const g::Unauthenticated*>(e) || dynamic_cast<const g::PermissionDenied*>(e) ||
      dynamic_cast<const g::Forbidden*>(e) || dynamic_cast<const g::RefreshError*>(e) ||
      dynamic_cast<const g::DefaultCredentialsError*>(e)) {
    return std::make_exception_ptr(ComponentConfigError({.component = class_name(),
                                                         .parameter = "credentials_json",
                                                         .next_step = std::string(gc::_ACCESS_NEXT_STEP),
                                                         .debug_info = context}));
  }
  if (dynamic_cast<const g::InvalidArgument*>(e)) {
    return failed("the transcription service rejected the request",
                  "Check language_code, alternative_language_codes and model, then try again.");
  }
  if (dynamic_cast<const g::TransportError*>(e)) {
    return failed("the Google authentication service could not be reached",
                  "Check the network connection, then try again.");
  }
  if (dynamic_cast<const g::GoogleAPICallError*>(e)) {
    return failed("the transcription service is unavailable", "Wait and try again later.");
  }
  // Any other exception is left untranslated, so the caller raises it as it is.
  return nullptr;
}

}  // namespace vexo_multimodal::modality_converter
