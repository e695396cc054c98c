/*
 * Implements ASRBasedQwenAudioToText, which sends a whole audio clip to an OpenAI-compatible
 * chat-completions endpoint and turns the tagged reply into transcript segments. The constructor
 * checks the timestamp granularity before the base is built and the timeout before the client
 * exists, then fixes every request setting; from_kwargs maps keyword arguments onto QwenAsrOptions
 * through one static table. A conversion runs _convert, which sniffs and resolves the source, then
 * _transcribe, which encodes the data URI, adds the rendered prompt, calls the client and checks
 * the reply. The reply then goes to the qwen_asr_detail parsers, which the underscore methods call
 * with this engine's settings and logger.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/qwen_asr_audio_to_text.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "platform/vexo_core/concurrency.h"
#include "support/duration/duration.h"
#include "support/jwt/jwt.h"
#include "support/magic/magic.h"
#include "support/pytext/pytext.h"
#include "vexo_multimodal/constants.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_compatible_engine.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"
#include "vexo_multimodal/utils/text_utils.h"

#ifndef VEXO_QWEN_ASR_DEFAULT_API_KEY
// Overridable at build time; these values reach QwenAsrOptions through default_api_key and
// default_base_url.
#define VEXO_QWEN_ASR_DEFAULT_API_KEY "EMPTY"
#endif
#ifndef VEXO_QWEN_ASR_DEFAULT_BASE_URL
#define VEXO_QWEN_ASR_DEFAULT_BASE_URL "http://localhost:8000/v1"
#endif

namespace vexo_multimodal::modality_converter {

namespace qwen_asr_audio_to_text {
std::string default_api_key() { return VEXO_QWEN_ASR_DEFAULT_API_KEY; }
std::string default_base_url() { return VEXO_QWEN_ASR_DEFAULT_BASE_URL; }
}  // namespace qwen_asr_audio_to_text

namespace {

constexpr std::string_view kClassName = "ASRBasedQwenAudioToText";
constexpr std::string_view kBackend = "Qwen ASR";

// Built once, on first use. It binds each keyword to its QwenAsrOptions field; only prompt takes a
// custom step, prompt_from_value, so that its conversion errors name this class.
const vexo::OptionsTable<QwenAsrOptions>& table() {
  static const auto t =
      vexo::OptionsTable<QwenAsrOptions>(std::string(kClassName))
          .optional("api_key", &QwenAsrOptions::api_key)
          .optional("model", &QwenAsrOptions::model)
          .optional("base_url", &QwenAsrOptions::base_url)
          .custom(vexo::Param{"prompt", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](QwenAsrOptions& o, const vexo::Value& v) {
                    o.prompt = PromptableASRBasedAudioToTranscript::prompt_from_value(v, kClassName);
                  })
          .optional("align_text", &QwenAsrOptions::align_text)
          .optional("temperature", &QwenAsrOptions::temperature)
          .optional("max_tokens", &QwenAsrOptions::max_tokens)
          .optional("timestamp_granularity", &QwenAsrOptions::timestamp_granularity)
          .optional("segment_gap_threshold", &QwenAsrOptions::segment_gap_threshold)
          .optional("proxy", &QwenAsrOptions::proxy)
          .optional("timeout", &QwenAsrOptions::timeout);
  return t;
}

// The client's limit of one attempt. 0 seconds is no limit (the client's 0),
// and so is a limit that saturates (infinity included); a negative or NaN
// number of seconds has no meaning and is refused.
std::chrono::milliseconds request_timeout(std::string_view class_name, double seconds) {
  const std::optional<std::chrono::milliseconds> limit = vexo::duration::from_seconds(seconds);
  if (!limit) {
    throw exceptions::ComponentConfigError(
        {.component = std::string(class_name),
         .parameter = "timeout",
         .next_step = "Set timeout to a number of seconds greater than 0, or to 0 for no limit.",
         .debug_info = asr_errors::debug_info("configure")});
  }
  // A saturated limit becomes 0 so the client applies none, e.g. infinity gives 0 ms, while 2.5
  // seconds gives 2500 ms.
  return *limit == vexo::duration::LONGEST ? std::chrono::milliseconds(0) : *limit;
}

// Checked before anything else, so that it also fires without the client.
std::string_view checked_name(std::string_view class_name, const QwenAsrOptions& options) {
  // Rejects a granularity other than word or segment, and hands the class name to the base
  // constructor.
  return openai_engine_detail::checked_engine_name(class_name, kBackend, options.timestamp_granularity,
                                                   ASRBasedQwenAudioToText::_VALID_TIMESTAMP_GRANULARITIES);
}

}  // namespace

ASRBasedQwenAudioToText::ASRBasedQwenAudioToText(QwenAsrOptions options)
    : ASRBasedQwenAudioToText(kClassName, std::move(options)) {}

ASRBasedQwenAudioToText::ASRBasedQwenAudioToText(std::string_view class_name,
                                                 QwenAsrOptions options)
    : PromptableASRBasedAudioToTranscript(checked_name(class_name, options)) {
  vexo::openai::ClientOptions client_options;
  client_options.api_key = options.api_key;
  client_options.base_url = options.base_url;
  // An invalid timeout throws here, before the client is created.
  client_options.timeout = request_timeout(class_name, options.timeout);
  // client_ is optional so that the client can be built in the body after the timeout check;
  // client() dereferences it without checking.
  client_.emplace(std::move(client_options));
  model_ = std::move(options.model);
  prompt = std::move(options.prompt);
  // Only a string prompt raises the deprecation notice; a PromptBuilder does not.
  if (std::holds_alternative<std::string>(prompt)) _warn_deprecated_string_prompt();
  align_text_ = std::move(options.align_text);
  temperature_ = options.temperature;
  max_tokens_ = options.max_tokens;
  timestamp_granularity_ = std::move(options.timestamp_granularity);
  segment_gap_threshold_ = options.segment_gap_threshold;
  proxy_ = std::move(options.proxy);
}

const vexo::KwargsSpec& ASRBasedQwenAudioToText::init_spec() { return table().spec(); }

std::shared_ptr<ASRBasedQwenAudioToText> ASRBasedQwenAudioToText::from_kwargs(
    const vexo::Kwargs& kwargs) {
  // The table fills QwenAsrOptions from the keywords, and construction then runs the same checks
  // as the direct constructor.
  return std::make_shared<ASRBasedQwenAudioToText>(table().from_kwargs(kwargs));
}

// --------------------------------------------------------------- parsing --

std::optional<std::string> ASRBasedQwenAudioToText::_to_iso(
    const std::optional<std::string>& lang) const {
  // Converts through the shared helper, logging with this engine's logger.
  return openai_engine_detail::to_iso(lang, *_logger);
}

std::optional<std::string> ASRBasedQwenAudioToText::_extract_language(
    std::string_view raw_text) const {
  // Language names found in the reply pass through this object's _to_iso.
  return qwen_asr_detail::extract_language(
      raw_text, [this](const std::optional<std::string>& name) { return _to_iso(name); });
}

std::string ASRBasedQwenAudioToText::_extract_text(std::string_view raw_text) const {
  return qwen_asr_detail::extract_text(raw_text);
}

std::vector<vexo_core::AudioTranscript> ASRBasedQwenAudioToText::_extract_word_timestamps(
    std::string_view raw_text, const std::optional<std::string>& lang_id) const {
  return qwen_asr_detail::extract_word_timestamps(raw_text, lang_id);
}

std::vector<vexo_core::AudioTranscript> ASRBasedQwenAudioToText::_group_words_by_gap(
    std::vector<vexo_core::AudioTranscript> words, const std::optional<std::string>& lang_id) const {
  // The current segment_gap_threshold_ is used whatever the granularity; the granularity check
  // happens in _parse_qwen_response.
  return qwen_asr_detail::group_words_by_gap(std::move(words), lang_id, segment_gap_threshold_,
                                             _logger.get());
}

std::vector<vexo_core::AudioTranscript> ASRBasedQwenAudioToText::_parse_qwen_response(
    std::string_view raw_text) const {
  // Settings are collected on each call, so a parse always uses the current fields; the to_iso
  // lambda captures this and is used only during the call.
  const qwen_asr_detail::ReplySettings settings{
      .timestamp_granularity = timestamp_granularity_,
      .segment_gap_threshold = segment_gap_threshold_,
      .logger = _logger.get(),
      .to_iso = [this](const std::optional<std::string>& name) { return _to_iso(name); }};
  return qwen_asr_detail::parse_qwen_response(raw_text, settings);
}

// -------------------------------------------------------------- requests --

std::string ASRBasedQwenAudioToText::_build_audio_data_uri(const vexo::Bytes& audio_bytes) const {
  // The reader's format name is looked up in FORMAT_TO_MIME_TYPE. No format, an empty one, or one
  // missing from the table leaves the audio/wav default.
  const std::optional<std::string> format = utils::detect_audio_format(audio_bytes);
  std::string mime(qwen_asr_audio_to_text::DEFAULT_MIME_TYPE);
  if (format && !format->empty())
    for (const auto& [name, type] : constants::AudioFormatConstants::FORMAT_TO_MIME_TYPE)
      if (name == *format) mime = std::string(type);
  // One buffer: the audio may be tens of megabytes.
  std::string uri = "data:" + mime + ";base64,";
  // Reserves the exact base64 length, four characters for each started group of three bytes: 1,000
  // bytes need (1000 + 2) / 3 * 4 = 1,336 characters after the prefix.
  uri.reserve(uri.size() + (audio_bytes.size() + 2) / 3 * 4);
  vexo::jwt::append_base64(uri, audio_bytes.data);
  return uri;
}

asio::awaitable<ASRBasedQwenAudioToText::Segments> ASRBasedQwenAudioToText::_convert(
    vexo::Value audio_source, vexo::Kwargs /*options: accepted and ignored*/) {
  _logger->debug("Converting audio source: %s",
                 audio_source.is_bytes() ? utils::describe_source_for_log(audio_source.as_bytes())
                                         : utils::describe_source_for_log(audio_source.as_string()));
  // Only bytes are sniffed; text sources are left to the resolver.
  if (audio_source.is_bytes()) {
    const vexo::Bytes& bytes = audio_source.as_bytes();
    // Sniffed in place: the audio is neither copied nor hashed for it.
    std::string mime;
    // A sniffing failure counts as unknown, and unknown types pass.
    try {
      mime = vexo::magic::mime_type_of(bytes.data);
    } catch (const vexo::magic::MagicError&) {
      mime = std::string(qwen_asr_audio_to_text::UNKNOWN_MIME_TYPE);
    }
    if (mime != qwen_asr_audio_to_text::UNKNOWN_MIME_TYPE && mime.rfind("audio/", 0) != 0 &&
        mime.rfind("video/", 0) != 0) {
      asr_errors::DebugInfoOptions details;
      details.details.set("size_bytes", static_cast<std::int64_t>(bytes.data.size()));
      throw exceptions::MediaInputUnsupportedError(
          {.mime_type = mime,
           .supported_mime_types = {"audio/*"},
           .debug_info = asr_errors::debug_info("sniff", "bytes", nullptr, details)});
    }
  }
  // Only a ValueError from the resolver leaves audio empty; any other exception propagates.
  std::optional<vexo::Bytes> audio;
  try {
    // Bytes are handed over; text stays for the error below.
    if (audio_source.is_bytes())
      audio = co_await utils::resolve_audio_source_async(std::move(audio_source), proxy_);
    else
      audio = co_await utils::resolve_audio_source_async(audio_source, proxy_);
  } catch (const vexo_core::ValueError&) {
    // The resolver's own message is dropped.
  }
  // With no audio, the source is reported as unresolved, and the message lists URLs among the
  // valid source forms.
  if (!audio) asr_errors::raise_unresolved_source(audio_source.as_string(), asr_errors::VALID_SOURCE_WITH_URLS);
  co_return co_await _transcribe(std::move(*audio));
}

asio::awaitable<ASRBasedQwenAudioToText::Segments> ASRBasedQwenAudioToText::_transcribe(
    vexo::Bytes audio_bytes) {
  // Encoding runs through asyncify rather than inline in this coroutine.
  std::string data_uri = co_await vexo_core::asyncify(
      [this](const vexo::Bytes& audio) { return _build_audio_data_uri(audio); })(
      std::move(audio_bytes));
  _logger->debug("Sending audio to Qwen3-ASR endpoint (model=%s)", model_);
  // Rendered on each request, which throws if a prompt variable has no value. System and user
  // parts are joined by a blank line, e.g. "Be brief" and "Topic: cars" become "Be brief\n\nTopic:
  // cars"; either one alone is sent as it is.
  const auto [system_prompt, user_prompt] = _prompt_components_for_request();
  std::string prompt_text = system_prompt;
  if (!user_prompt.empty()) prompt_text += (prompt_text.empty() ? "" : "\n\n") + user_prompt;

  // Built by moves: braced lists would copy the data URI at every level.
  vexo::List content;
  // The text part comes before the audio part and is left out when the joined prompt is empty.
  if (!prompt_text.empty()) content.push_back(vexo::Map{{"type", "text"}, {"text", prompt_text}});
  vexo::Map audio_url;
  audio_url.set("url", std::move(data_uri));
  vexo::Map audio_part{{"type", "audio_url"}};
  audio_part.set("audio_url", std::move(audio_url));
  content.push_back(std::move(audio_part));
  vexo::Map message{{"role", "user"}};
  message.set("content", std::move(content));
  vexo::List messages;
  messages.push_back(std::move(message));
  vexo::openai::ChatCompletionRequest request;
  request.model = model_;
  request.messages = std::move(messages);
  request.temperature = temperature_;
  request.max_tokens = max_tokens_;
  // align_text is sent as an extra body field only when it is non-empty, so an empty string acts
  // as none.
  if (align_text_ && !align_text_->empty()) request.extra_body.set("align_text", *align_text_);

  // The failure is kept and translated after the handler has ended, so the library error is thrown
  // with no active exception behind it.
  std::exception_ptr failure;
  vexo::openai::ChatCompletion reply;
  try {
    reply = co_await client_->chat_completions(std::move(request));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    openai_engine_detail::raise_client_failure(failure, class_name());
  }

  // The checks run in order: no choices, missing or blank content, then a length cut-off. A
  // cut-off reply that has text is still refused.
  if (reply.choices.empty())
    throw asr_errors::invalid_result("Check that the endpoint serves a Qwen3-ASR model, then try again.");
  const vexo::openai::ChatChoice& first = reply.choices.front();
  if (!first.content || vexo::pytext::is_blank(*first.content)) throw asr_errors::invalid_result();
  if (first.finish_reason == "length")
    throw asr_errors::invalid_result("Increase max_tokens, or use shorter audio.");
  _logger->debug("Raw response received (%d chars)",
                 static_cast<long long>(vexo::pytext::length(*first.content)));
  // The content goes to the parsers only after all three checks have passed.
  co_return _parse_qwen_response(*first.content);
}

}  // namespace vexo_multimodal::modality_converter
