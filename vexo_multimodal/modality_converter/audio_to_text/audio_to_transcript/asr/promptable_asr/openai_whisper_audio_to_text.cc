/*
 * Implements the Whisper-style engine, which is built from an options struct or through a keyword
 * table. The constructor validates the options and builds the client. Each conversion flows
 * _convert → _transcribe_audio_file → _create_transcription_and_convert. _convert resolves the
 * source to bytes. _transcribe_audio_file prepares one upload on the worker pool, either
 * converting to mono FLAC or passing the bytes through, then capping the size with
 * _reduce_file_size. The last step sends a single verbose_json request and parses the reply. The
 * reply-parsing methods forward to whisper_detail, and the class only adds its own settings: the
 * logger for language lookup and the duplicate-merge flag.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_whisper_audio_to_text.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/vexo_core/concurrency.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_compatible_engine.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"
#include "vexo_multimodal/utils/text_utils.h"

namespace vexo_multimodal::modality_converter {

namespace {

constexpr std::string_view kClassName = "ASRBasedOpenAIAudioToText";
constexpr std::string_view kBackend = "OpenAI Whisper";
using openai_whisper_audio_to_text::MAX_AUDIO_SIZE;

// Built once on first use as a function-local static and shared by init_spec and from_kwargs. The
// prompt needs a custom setter because the value goes through prompt_from_value with this class
// name instead of being assigned directly.
const vexo::OptionsTable<OpenAIWhisperOptions>& table() {
  static const auto t =
      vexo::OptionsTable<OpenAIWhisperOptions>(std::string(kClassName))
          .required("api_key", &OpenAIWhisperOptions::api_key)
          .optional("model", &OpenAIWhisperOptions::model)
          .optional("language", &OpenAIWhisperOptions::language)
          .custom(vexo::Param{"prompt", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](OpenAIWhisperOptions& o, const vexo::Value& v) {
                    o.prompt = PromptableASRBasedAudioToTranscript::prompt_from_value(v, kClassName);
                  })
          .optional("temperature", &OpenAIWhisperOptions::temperature)
          .optional("timestamp_granularity", &OpenAIWhisperOptions::timestamp_granularity)
          .optional("proxy", &OpenAIWhisperOptions::proxy)
          .optional("skip_conversion_for_formats", &OpenAIWhisperOptions::skip_conversion_for_formats)
          .optional("base_url", &OpenAIWhisperOptions::base_url)
          .optional("merge_consecutive_duplicates",
                    &OpenAIWhisperOptions::merge_consecutive_duplicates);
  return t;
}

// Runs inside the base-class initialiser, so a bad granularity or a missing openai package throws
// before any member of this class is built.
std::string_view checked_name(std::string_view class_name, const OpenAIWhisperOptions& options) {
  return openai_engine_detail::checked_engine_name(class_name, kBackend, options.timestamp_granularity,
                                                   ASRBasedOpenAIAudioToText::_VALID_TIMESTAMP_GRANULARITIES);
}

vexo::Map size_details(std::size_t size) {
  return vexo::Map{{"size_bytes", static_cast<std::int64_t>(size)}};
}

// Picks the bytes or the string overload of describe_source_for_log by the source's kind.
std::string label(const vexo::Value& source) {
  return source.is_bytes() ? utils::describe_source_for_log(source.as_bytes())
                           : utils::describe_source_for_log(source.as_string());
}

}  // namespace

// Delegates with the public class name; the protected overload lets a derived engine report its
// own name in errors.
ASRBasedOpenAIAudioToText::ASRBasedOpenAIAudioToText(OpenAIWhisperOptions options)
    : ASRBasedOpenAIAudioToText(kClassName, std::move(options)) {}

ASRBasedOpenAIAudioToText::ASRBasedOpenAIAudioToText(std::string_view class_name,
                                                     OpenAIWhisperOptions options)
    : PromptableASRBasedAudioToTranscript(checked_name(class_name, options)) {
  // The client error is only captured inside the handler and thrown afterwards, so the
  // ComponentConfigError carries it as debug info.
  std::exception_ptr missing_key;
  try {
    vexo::openai::ClientOptions client_options;
    client_options.api_key = options.api_key;
    client_options.base_url = options.base_url;
    client_.emplace(std::move(client_options));
  } catch (const vexo::openai::OpenAIError&) {
    missing_key = std::current_exception();
  }
  if (missing_key)
    throw exceptions::ComponentConfigError(
        {.component = std::string(class_name),
         .parameter = "api_key",
         .next_step = "Pass api_key, or set the OPENAI_API_KEY environment variable.",
         .debug_info = asr_errors::debug_info("configure", "unknown", missing_key)});
  // Any base_url at all marks the endpoint as custom, and that turns on the reply error-field
  // check in _create_transcription_and_convert.
  _custom_endpoint = options.base_url.has_value();
  model_ = std::move(options.model);
  language_ = std::move(options.language);
  prompt = std::move(options.prompt);
  // Only a plain string prompt triggers the deprecation warning; other Prompt alternatives pass
  // silently.
  if (std::holds_alternative<std::string>(prompt)) _warn_deprecated_string_prompt();
  temperature_ = options.temperature;
  timestamp_granularity_ = std::move(options.timestamp_granularity);
  proxy_ = std::move(options.proxy);
  // Each format is lower-cased and stripped of surrounding dots before it is compared with the
  // detected format, so ".MP3" and "mp3" are both stored as "mp3".
  if (options.skip_conversion_for_formats)
    for (const std::string& f : *options.skip_conversion_for_formats)
      skip_conversion_for_formats_.push_back(
          std::string(vexo::pytext::strip_chars(vexo::pytext::lower(f), ".")));
  merge_consecutive_duplicates_ = options.merge_consecutive_duplicates;
}

const vexo::KwargsSpec& ASRBasedOpenAIAudioToText::init_spec() { return table().spec(); }

std::shared_ptr<ASRBasedOpenAIAudioToText> ASRBasedOpenAIAudioToText::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // The keywords are validated through the table, then the public constructor runs, so the
  // granularity and api_key checks apply here too.
  return std::make_shared<ASRBasedOpenAIAudioToText>(table().from_kwargs(kwargs));
}

// --------------------------------------------------------------- replies --

vexo::Value ASRBasedOpenAIAudioToText::_get_val(const vexo::Value& obj, std::string_view key,
                                                vexo::Value fallback) {
  return whisper_detail::get_val(obj, key, std::move(fallback));
}

bool ASRBasedOpenAIAudioToText::_has_transcript_field(const vexo::Value& response) const {
  return whisper_detail::has_transcript_field(response);
}

std::optional<std::string> ASRBasedOpenAIAudioToText::_to_iso(
    const std::optional<std::string>& lang) const {
  return openai_engine_detail::to_iso(lang, *_logger);
}

std::vector<vexo_core::AudioTranscript> ASRBasedOpenAIAudioToText::_parse_items(
    const vexo::Value& items, const std::optional<std::string>& lang_id,
    std::string_view text_key) const {
  return whisper_detail::parse_items(items, lang_id, text_key);
}

std::vector<vexo_core::AudioTranscript> ASRBasedOpenAIAudioToText::_parse_openai_whisper_response(
    const vexo::Value& response) const {
  // Passes _to_iso as a callback so that language names in the reply are converted with this
  // engine's logger, together with the merge flag.
  return whisper_detail::parse_openai_whisper_response(
      response, [this](const std::optional<std::string>& name) { return _to_iso(name); },
      merge_consecutive_duplicates_);
}

std::vector<vexo_core::AudioTranscript> ASRBasedOpenAIAudioToText::_merge_duplicate_transcripts(
    std::vector<vexo_core::AudioTranscript> transcripts) const {
  return whisper_detail::merge_duplicate_transcripts(std::move(transcripts));
}

// ------------------------------------------------------------- reduction --

vexo::Bytes ASRBasedOpenAIAudioToText::_reduce_file_size(const vexo::Bytes& audio_bytes) const {
  return _reduce_file_size(audio_bytes, MAX_AUDIO_SIZE);
}

vexo::Bytes ASRBasedOpenAIAudioToText::_reduce_file_size(const vexo::Bytes& audio_bytes,
                                                         std::size_t cap) const {
  // The package check comes before any decoding, so a missing sndfile or soxr fails with the
  // dependency error and not a decode error.
  asr_errors::require_packages({"sndfile", "soxr"}, kBackend);
  whisper_detail::Reduction reduced;
  try {
    reduced = whisper_detail::reduce_file_size(audio_bytes.data, cap, _logger.get());
  } catch (const std::runtime_error& e) {
    // Any runtime_error from the reduction is re-raised as SoundFileError with the same message.
    throw utils::SoundFileError(e.what());
  }
  // flac is set only when some quality step fitted under the cap; otherwise last_size, the size of
  // the last attempt, goes into both the message and the error details.
  if (reduced.flac) return vexo::Bytes(std::move(*reduced.flac));
  asr_errors::DebugInfoOptions details{.details = size_details(reduced.last_size)};
  throw asr_errors::operation_failed(
      "the audio is still " + utils::format_size(static_cast<std::int64_t>(reduced.last_size)) +
          " after reducing its quality, over the " +
          utils::format_size(static_cast<std::int64_t>(MAX_AUDIO_SIZE)) + " upload limit",
      "Split the audio into shorter files, then try again.",
      asr_errors::debug_info("process", "bytes", nullptr, details));
}

// -------------------------------------------------------------- requests --

asio::awaitable<ASRBasedOpenAIAudioToText::Segments> ASRBasedOpenAIAudioToText::_convert(
    vexo::Value audio_source, vexo::Kwargs /*options: accepted and ignored*/) {
  // The label is computed before the bytes branch moves the payload out of audio_source, and it is
  // reused in the final log line.
  const std::string source_label = label(audio_source);
  _logger->debug("Converting audio source: %s", source_label);
  if (audio_source.is_bytes()) {
    _logger->debug("Audio source is bytes data.");
    co_return co_await _transcribe_audio_file(std::move(audio_source.as_bytes()));
  }
  // String sources are tried in a fixed order: file path, base64, downloadable URL, then
  // video-platform URL. The first non-empty result wins and `line` records which attempt
  // succeeded; for example, a string that is both an existing path and valid base64 is read as a
  // file.
  const std::string text = audio_source.as_string();
  std::optional<vexo::Bytes> audio = co_await utils::get_audio_from_file_path_async(text);
  const char* line = "Audio source is a valid audio file path: %s";
  // Empty bytes count as failure, so an existing zero-length file falls through to the base64
  // attempt.
  if (!audio || audio->data.empty()) {
    audio = co_await utils::get_audio_from_base64_async(text);
    line = "Audio source is a valid base64 encoded audio string: %s";
  }
  if (!audio || audio->data.empty()) {
    audio = co_await utils::get_audio_from_downloadable_url_async(text);
    line = "Audio source is a valid downloadable audio URL: %s";
  }
  if (!audio || audio->data.empty()) {
    // Only the video-platform fetch uses the proxy setting.
    audio = co_await utils::get_audio_from_youtube_url_async(text, proxy_);
    line = "Audio source is a valid YouTube URL: %s";
  }
  // Reached only when none of the four readers produced non-empty audio.
  if (!audio || audio->data.empty())
    asr_errors::raise_unresolved_source(text, asr_errors::VALID_SOURCE_WITH_URLS);
  _logger->debug(line, source_label);
  co_return co_await _transcribe_audio_file(std::move(*audio));
}

asio::awaitable<ASRBasedOpenAIAudioToText::Segments> ASRBasedOpenAIAudioToText::_transcribe_audio_file(
    vexo::Bytes audio) {
  // Detection, conversion and reduction decode and encode: worker pool.
  auto prepare = [this](vexo::Bytes& input) -> vexo::openai::AudioFile {
    // A skip applies only when the detected format is non-empty and appears in
    // skip_conversion_for_formats_.
    const std::optional<std::string> audio_format = utils::detect_audio_format(input);
    bool skip = false;
    if (audio_format && !audio_format->empty())
      for (const std::string& f : skip_conversion_for_formats_) skip = skip || f == *audio_format;
    vexo::openai::AudioFile file;
    std::string extension;
    if (skip) {
      _logger->debug("Skipping audio conversion for format: %s", *audio_format);
      file.bytes = std::move(input.data);
      extension = *audio_format;
      // The MIME type defaults to audio/<format> and is replaced by the FORMAT_TO_MIME_TYPE entry
      // when the format is listed there; if several entries match, the last one wins.
      file.mime = "audio/" + *audio_format;
      for (const auto& [name, type] : constants::AudioFormatConstants::FORMAT_TO_MIME_TYPE)
        if (name == *audio_format) file.mime = std::string(type);
    } else {
      _logger->debug("Converting audio to mono FLAC format");
      // The conversion error is built outside the catch, then its cause is set to the original
      // SoundFileError before it is rethrown. The caller therefore sees flac_conversion_error's
      // exception chained to the decode failure.
      std::exception_ptr failure;
      try {
        file.bytes = utils::convert_audio_to_mono_flac(input).data;
      } catch (const utils::SoundFileError&) {
        failure = std::current_exception();
      }
      if (failure) {
        try {
          std::rethrow_exception(asr_errors::flac_conversion_error(
              input, failure, asr_errors::M4A_SKIP_OR_CONVERT_NEXT_STEP));
        } catch (vexo_core::Exception& e) {
          e.set_cause(failure);
          throw;
        }
      }
      extension = "flac";
      file.mime = "audio/flac";
    }
    const std::size_t file_size = file.bytes.size();
    // An oversize file whose format is exempt is refused, since its bytes were to be sent
    // unchanged; converted FLAC is re-encoded smaller instead.
    if (file_size > MAX_AUDIO_SIZE) {
      _logger->debug("Audio file size %d bytes exceeds the maximum allowed size: %d bytes",
                     static_cast<long long>(file_size), static_cast<long long>(MAX_AUDIO_SIZE));
      if (skip) {
        asr_errors::DebugInfoOptions details{.details = size_details(file_size)};
        throw asr_errors::operation_failed(
            "the audio is " + utils::format_size(static_cast<std::int64_t>(file_size)) +
                ", over the " + utils::format_size(static_cast<std::int64_t>(MAX_AUDIO_SIZE)) +
                " upload limit",
            "Use a smaller file, or remove its format from skip_conversion_for_formats so the "
            "audio can be reduced.",
            asr_errors::debug_info("validate", "bytes", nullptr, details));
      }
      file.bytes = _reduce_file_size(vexo::Bytes(std::move(file.bytes))).data;
    }
    // Yields audio.flac for converted input, or audio.<detected format> for a skipped one, for
    // example audio.mp3.
    file.name = "audio." + extension;
    return file;
  };
  // The audio is moved into the worker call; prepare takes it by reference and may move its data
  // straight into the upload.
  vexo::openai::AudioFile file = co_await vexo_core::asyncify(prepare)(std::move(audio));
  _logger->debug("Transcribing audio file: %s", file.name);
  co_return co_await _create_transcription_and_convert(std::move(file));
}

asio::awaitable<ASRBasedOpenAIAudioToText::Segments>
ASRBasedOpenAIAudioToText::_create_transcription_and_convert(vexo::openai::AudioFile audio_file) {
  // When both prompt parts exist they are joined with a blank line, so "Names: Ana" and "Meeting
  // notes" become "Names: Ana\n\nMeeting notes". Either part alone is sent as it is, and when both
  // are empty no prompt is sent.
  const auto [system_prompt, user_prompt] = _prompt_components_for_request();
  std::optional<std::string> prompt;
  if (!system_prompt.empty() || !user_prompt.empty())
    prompt = system_prompt.empty() ? user_prompt
             : user_prompt.empty() ? system_prompt
                                   : system_prompt + "\n\n" + user_prompt;
  vexo::openai::TranscriptionRequest request;
  request.model = model_;
  request.file = std::move(audio_file);
  request.language = language_;
  request.prompt = std::move(prompt);
  request.response_format = "verbose_json";
  request.temperature = temperature_;
  // Exactly one granularity is requested: the value validated in the constructor.
  request.timestamp_granularities = {timestamp_granularity_};

  // Every exception, cancellation included, is captured here so that raise_client_failure decides
  // how it surfaces.
  std::exception_ptr failure;
  vexo::Value response;
  try {
    response = co_await client_->audio_transcriptions(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    openai_engine_detail::raise_client_failure(failure, class_name());
  }

  // The error field is checked only for a custom endpoint, and a missing or empty field is
  // ignored.
  if (_custom_endpoint && !whisper_detail::is_empty(_get_val(response, "error")))
    throw asr_errors::operation_failed("the transcription endpoint returned an error",
                                       "Check the custom Whisper endpoint, then try again.",
                                       asr_errors::debug_info("provider_call", "bytes"));
  // The counts only feed the debug log; a missing or non-list key counts as zero.
  auto count = [&](std::string_view key) -> long long {
    const vexo::Value v = _get_val(response, key);
    return v.is_list() ? static_cast<long long>(v.as_list().size()) : 0;
  };
  _logger->debug("Received transcription response with %d segments/words",
                 count("segments") + count("words"));
  // A reply with no transcript field fails before parsing. A ValidationError during parsing
  // becomes invalid_result with the verbose_json next step and the captured error.
  if (!_has_transcript_field(response)) throw asr_errors::invalid_result();
  std::exception_ptr invalid;
  try {
    co_return _parse_openai_whisper_response(response);
  } catch (const vexo::records::ValidationError&) {
    invalid = std::current_exception();
  }
  throw asr_errors::invalid_result(openai_whisper_audio_to_text::BAD_RESPONSE_NEXT_STEP, invalid);
}

}  // namespace vexo_multimodal::modality_converter
