#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/transcript_fetch/youtube_transcript_audio_to_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/http/http.h"
#include "support/pytext/pytext.h"
#include "support/regex/regex.h"
#include "vexo_multimodal/exceptions/backend.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/utils/source_utils.h"

namespace vexo_multimodal::modality_converter {

namespace ex = vexo_multimodal::exceptions;
namespace yt = vexo::youtube;
using namespace detail::youtube_transcript;

namespace {

constexpr std::string_view kClassName = "FetchBasedYouTubeAudioToText";
constexpr std::string_view kLangNextStep = "Pass a list of language codes, for example [\"en\"].";
constexpr std::string_view kProxyNextStep =
    "Pass a proxy URL such as http://host:port, or leave proxy unset.";
constexpr std::string_view kTimeoutNextStep = "Pass a positive number of seconds, for example 30.";
constexpr std::string_view kLanguageGoneNextStep =
    "Try again, or use a speech-to-text converter for this video.";

// The diagnostics of stage "configure".
vexo::Map configure_info() { return asr_errors::debug_info("configure"); }

[[noreturn]] void config_error(std::string_view parameter, std::string_view next_step) {
  throw ex::ComponentConfigError({.component = std::string(kClassName),
                                  .parameter = std::string(parameter),
                                  .next_step = std::string(next_step),
                                  .debug_info = configure_info()});
}

bool has_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (vexo::pytext::is_space(vexo::pytext::next_code_point(text, pos))) return true;
  }
  return false;
}

// The host parts match in any case; the 11-character ID as written.
const vexo::Regex& id_pattern_1() {
  static const vexo::Regex re(
      R"((?:(?i:youtube\.com|youtube-nocookie\.com|youtubekids\.com)\/(?:watch\?v=|embed\/|v\/|e\/|shorts\/)|(?i:youtu\.be)\/)([\w-]{11}))");
  return re;
}
const vexo::Regex& id_pattern_2() {
  static const vexo::Regex re(
      R"((?i:youtube\.com|youtube-nocookie\.com|youtubekids\.com)\/.*[?&]v=([\w-]{11}))");
  return re;
}

// The status of the HTTP failure `error` was raised from, if any.
std::optional<long> cause_status(const std::exception& error) {
  const auto* own = dynamic_cast<const vexo_core::Exception*>(&error);
  if (own == nullptr || !own->cause()) return std::nullopt;
  const auto* status = dynamic_cast<const vexo::http::HttpStatusError*>(
      vexo_core::std_exception(own->cause()));
  if (status == nullptr) return std::nullopt;
  return status->status();
}

template <class... Kinds>
bool is_any(const std::exception& e) {
  return (... || (dynamic_cast<const Kinds*>(&e) != nullptr));
}

}  // namespace

bool detail::youtube_transcript::is_response_shape_error(const std::exception& error) {
  return is_any<vexo_core::LookupError, vexo_core::TypeError, vexo_core::ValueError>(error);
}

// ----------------------------------------------------------- free functions --

bool _is_youtube_url(std::string_view source) {
  std::string candidate(vexo::pytext::strip(source));
  if (candidate.find("://") == std::string::npos) candidate = "https://" + candidate;
  vexo::pytext::SplitUrl split;
  try {
    split = vexo::pytext::urlsplit(candidate);
  } catch (const vexo_core::ValueError&) {
    return false;
  }
  // The host: after the last '@' of the authority, before the port separator.
  std::string_view netloc = split.netloc;
  if (auto at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  std::string_view host = netloc;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  const std::string lowered = vexo::pytext::lower(host);
  bool allowed = lowered == SHORT_LINK_HOST;
  for (std::string_view domain : YOUTUBE_DOMAINS) {
    allowed = allowed || lowered == domain ||
              (lowered.size() > domain.size() && lowered.ends_with(domain) &&
               lowered[lowered.size() - domain.size() - 1] == '.');
  }
  return allowed && (split.scheme == "http" || split.scheme == "https");
}

bool _is_proxy_url(const vexo::Value& proxy) {
  if (!proxy.is_string()) return false;
  const std::string& text = proxy.as_string();
  if (has_space(text)) return false;
  vexo::pytext::SplitUrl split;
  try {
    split = vexo::pytext::urlsplit(text);
  } catch (const vexo_core::ValueError&) {
    return false;
  }
  std::string_view netloc = split.netloc;
  if (auto at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  std::string_view port;
  if (!netloc.empty() && netloc.front() == '[') {
    auto close = netloc.find(']');
    if (close != std::string_view::npos && close + 1 < netloc.size() && netloc[close + 1] == ':') {
      port = netloc.substr(close + 2);
    }
  } else if (auto colon = netloc.find(':'); colon != std::string_view::npos) {
    port = netloc.substr(colon + 1);
  }
  // ASCII digits of a value from 0 to 65535, leading zeros allowed (065535).
  std::uint32_t port_number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    port_number = port_number * 10 + static_cast<std::uint32_t>(c - '0');
    if (port_number > 65535) return false;
  }
  const std::string scheme = vexo::pytext::ascii_lower(split.scheme);
  if (std::find(PROXY_SCHEMES.begin(), PROXY_SCHEMES.end(), scheme) == PROXY_SCHEMES.end()) {
    return false;
  }
  return !split.hostname().empty();
}

yt::ClientOptions _with_default_timeout(yt::ClientOptions session, double timeout) {
  // Never refused here: _validate_timeout took a positive, finite number.
  session.default_timeout = vexo::duration::from_seconds(timeout).value();
  return session;
}

// ------------------------------------------------------------ construction --

namespace {

vexo::Value lang_ids_value(const std::optional<std::vector<std::string>>& ids) {
  if (!ids) return {};
  vexo::List list;
  for (const auto& id : *ids) list.emplace_back(id);
  return vexo::Value(std::move(list));
}

const vexo::OptionsTable<FetchBasedYouTubeAudioToText::Arguments>& table() {
  using A = FetchBasedYouTubeAudioToText::Arguments;
  auto raw = [](vexo::Value A::*member) {
    return [member](A& a, const vexo::Value& v) { a.*member = v; };
  };
  static const auto t =
      vexo::OptionsTable<A>(std::string(kClassName))
          .custom({.name = "preferred_lang_ids", .has_default = true}, raw(&A::preferred_lang_ids))
          .optional("allow_non_preferred_lang_ids", &A::allow_non_preferred_lang_ids)
          .optional("allow_auto_generated_transcripts", &A::allow_auto_generated_transcripts)
          .custom({.name = "proxy", .has_default = true}, raw(&A::proxy))
          .custom({.name = "timeout", .has_default = true, .default_value = vexo::Value(DEFAULT_TIMEOUT_SECONDS)},
                  raw(&A::timeout));
  return t;
}

}  // namespace

FetchBasedYouTubeAudioToText::FetchBasedYouTubeAudioToText(Options options)
    : FetchBasedYouTubeAudioToText(
          Arguments{.preferred_lang_ids = lang_ids_value(options.preferred_lang_ids),
                    .allow_non_preferred_lang_ids = options.allow_non_preferred_lang_ids,
                    .allow_auto_generated_transcripts = options.allow_auto_generated_transcripts,
                    .proxy = options.proxy ? vexo::Value(*options.proxy) : vexo::Value(),
                    .timeout = vexo::Value(options.timeout)},
          std::move(options.platform)) {}

FetchBasedYouTubeAudioToText::FetchBasedYouTubeAudioToText(const Arguments& arguments,
                                                           yt::ClientOptions platform)
    : TranscriptFetchAudioToTranscript(kClassName) {
  preferred_lang_ids_ = _validate_preferred_lang_ids(arguments.preferred_lang_ids);
  allow_non_preferred_lang_ids_ = arguments.allow_non_preferred_lang_ids;
  allow_auto_generated_transcripts_ = arguments.allow_auto_generated_transcripts;
  proxy_ = _validate_proxy(arguments.proxy);
  timeout_ = _validate_timeout(arguments.timeout);
  asr_errors::require_packages(std::string_view("youtube"), "YouTube transcript");
  platform.proxy = proxy_;
  transcript_client_ =
      std::make_unique<yt::TranscriptClient>(_with_default_timeout(std::move(platform), timeout_));
  logger_ = vexo_core::LoggerManager().get_logger(std::string(kClassName));
}

FetchBasedYouTubeAudioToText::~FetchBasedYouTubeAudioToText() = default;

const vexo::KwargsSpec& FetchBasedYouTubeAudioToText::init_spec() { return table().spec(); }

std::shared_ptr<FetchBasedYouTubeAudioToText> FetchBasedYouTubeAudioToText::from_kwargs(
    const vexo::Kwargs& kwargs, yt::ClientOptions platform) {
  return std::make_shared<FetchBasedYouTubeAudioToText>(table().from_kwargs(kwargs),
                                                        std::move(platform));
}

std::string FetchBasedYouTubeAudioToText::valid_input_hint() const {
  return std::string(VALID_YOUTUBE_URL);
}
std::string FetchBasedYouTubeAudioToText::empty_bytes_hint() const {
  return std::string(VALID_YOUTUBE_URL);
}

std::vector<std::string> FetchBasedYouTubeAudioToText::_validate_preferred_lang_ids(
    const vexo::Value& value) const {
  if (value.is_null() || (value.is_list() && value.as_list().empty())) {
    return {DEFAULT_LANG_IDS.begin(), DEFAULT_LANG_IDS.end()};
  }
  if (!value.is_list()) config_error("preferred_lang_ids", kLangNextStep);
  std::vector<std::string> out;
  for (const vexo::Value& entry : value.as_list()) {
    if (!entry.is_string() || vexo::pytext::is_blank(entry.as_string())) {
      config_error("preferred_lang_ids", kLangNextStep);
    }
    out.push_back(entry.as_string());
  }
  return out;
}

std::optional<std::string> FetchBasedYouTubeAudioToText::_validate_proxy(
    const vexo::Value& value) const {
  if (value.is_null()) return std::nullopt;
  if (!_is_proxy_url(value)) config_error("proxy", kProxyNextStep);
  // libcurl speaks socks4, socks4a, socks5 and socks5h: SOCKS support is
  // always present, so no SOCKS proxy is refused here.
  return value.as_string();
}

double FetchBasedYouTubeAudioToText::_validate_timeout(const vexo::Value& value) const {
  if (value.is_bool() || !value.is_number()) config_error("timeout", kTimeoutNextStep);
  const double seconds = value.as_number();
  if (!std::isfinite(seconds) || seconds <= 0) config_error("timeout", kTimeoutNextStep);
  // The client's limit saturates at vexo::duration::LONGEST.
  return seconds;
}

// --------------------------------------------------------------- conversion --

std::string FetchBasedYouTubeAudioToText::_extract_video_id(const std::string& audio_source) const {
  auto invalid = [] {
    return ex::MediaInputInvalidError(
        {.valid_input = std::string(VALID_YOUTUBE_URL),
         .debug_info = asr_errors::debug_info("validate", "string")});
  };
  if (!_is_youtube_url(audio_source)) throw invalid();
  // The metadata extractor is not part of this build: the patterns decide.
  logger_->debug("Video metadata extractor unavailable (%s); falling back to URL patterns.",
                 "no metadata extractor is built in");
  for (const vexo::Regex* pattern : {&id_pattern_1(), &id_pattern_2()}) {
    if (std::optional<vexo::Match> match = pattern->search(audio_source)) {
      return std::string(match->group(1));
    }
  }
  throw invalid();
}

namespace {

// Runs a listing or fetching call; the failures the translation covers come
// back translated, everything else passes.
template <class F>
auto guarded(const FetchBasedYouTubeAudioToText& self, const std::string& video_id, F call)
    -> decltype(call()) {
  std::exception_ptr failure;
  try {
    return call();
  } catch (const yt::TranscriptClientError&) {
    failure = std::current_exception();
  } catch (const vexo::http::HttpError&) {
    failure = std::current_exception();
  } catch (const vexo_core::Exception& e) {
    if (!is_response_shape_error(e)) throw;
    failure = std::current_exception();
  }
  std::rethrow_exception(self._translate_fetch_error(failure, video_id));
}

}  // namespace

std::string FetchBasedYouTubeAudioToText::_select_best_transcript_lang_id(
    const std::string& video_id) {
  yt::TranscriptList list = guarded(*this, video_id,
                                    [&] { return transcript_client_->list(video_id); });
  vexo::List manual, generated;
  for (const auto& t : list.all()) (t.is_generated ? generated : manual).emplace_back(t.language_code);
  logger_->debug("Available manual language IDs: %s", vexo::Value(manual));
  logger_->debug("Available auto generated language IDs: %s", vexo::Value(generated));

  auto first_preferred_in = [&](const vexo::List& codes) -> std::optional<std::string> {
    for (const auto& preferred : preferred_lang_ids_) {
      for (const auto& code : codes) {
        if (code.as_string() == preferred) return preferred;
      }
    }
    return std::nullopt;
  };
  if (auto code = first_preferred_in(manual)) return *code;
  if (allow_non_preferred_lang_ids_ && !manual.empty()) return manual.front().as_string();
  if (allow_auto_generated_transcripts_) {
    if (auto code = first_preferred_in(generated)) return *code;
    if (allow_non_preferred_lang_ids_ && !generated.empty()) return generated.front().as_string();
  }
  throw ex::MediaOperationFailedError(
      {.task = std::string(FETCH_TASK),
       .reason = "no transcript matches the configured languages",
       .next_step = "Set allow_auto_generated_transcripts or allow_non_preferred_lang_ids, or "
                    "use a speech-to-text converter.",
       .debug_info = asr_errors::debug_info("result", "string")});
}

std::vector<vexo_core::AudioTranscript> FetchBasedYouTubeAudioToText::_get_transcript(
    const std::string& video_id, const std::string& lang_id) {
  logger_->debug("Getting transcript for video ID: %s, language ID: %s", video_id, lang_id);
  yt::FetchedTranscript fetched = guarded(
      *this, video_id, [&] { return transcript_client_->fetch(video_id, {lang_id}); });
  logger_->debug("Successfully fetched transcript with %d snippets",
                 static_cast<std::int64_t>(fetched.snippets.size()));
  std::vector<vexo_core::AudioTranscript> out;
  out.reserve(fetched.snippets.size());
  for (auto& s : fetched.snippets) {
    out.push_back({.text = std::move(s.text),
                   .start_time = s.start,
                   .end_time = s.start + s.duration,
                   .lang_id = lang_id});
  }
  return out;
}

asio::awaitable<std::vector<vexo_core::AudioTranscript>> FetchBasedYouTubeAudioToText::_convert(
    vexo::Value audio_source, vexo::Kwargs /*options*/) {
  const std::string label = audio_source.is_bytes()
                                ? utils::describe_source_for_log(audio_source.as_bytes())
                                : utils::describe_source_for_log(audio_source.as_string());
  logger_->debug("Converting YouTube source: %s", label);
  if (audio_source.is_bytes()) {
    throw ex::MediaInputUnsupportedError(
        {.input_kind = "bytes",
         .debug_info = asr_errors::debug_info(
             "validate", "bytes", nullptr,
             {.details = {{"size_bytes",
                           static_cast<std::int64_t>(audio_source.as_bytes().size())}}})});
  }
  const std::string source = audio_source.as_string();
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    throw ex::MediaInputUnsupportedError(
        {.input_kind = "path",
         .debug_info = asr_errors::debug_info("validate", "string")});
  }
  std::string video_id = _extract_video_id(source);
  logger_->debug("Extracted video ID: %s", video_id);
  auto fetch = vexo_core::asyncify([this](std::string id) {
    std::string lang_id = _select_best_transcript_lang_id(id);
    logger_->debug("Selected language ID: %s", lang_id);
    return _get_transcript(id, lang_id);
  });
  co_return co_await fetch(std::move(video_id));
}

// -------------------------------------------------------------- translation --

std::exception_ptr FetchBasedYouTubeAudioToText::_translate_fetch_error(
    const std::exception_ptr& error, const std::string& video_id) const {
  const std::exception* failure = vexo_core::std_exception(error);
  vexo::Map details{{"error_type", error ? vexo_core::exception_type_name(error) : "UnknownError"}};
  std::optional<long> status = failure != nullptr ? cause_status(*failure) : std::nullopt;
  if (failure != nullptr && is_any<yt::IpBlocked>(*failure)) status = 429;
  if (status) details.set("status_code", static_cast<std::int64_t>(*status));

  const vexo::Map source_info =
      asr_errors::debug_info("source_read", "string", nullptr, {.details = details});
  const vexo::Map result_info =
      asr_errors::debug_info("result", "string", nullptr, {.details = details});
  std::string watch_url(WATCH_URL);
  watch_url.replace(watch_url.find("{video_id}"), 10, vexo::http::url_encode(video_id));

  auto read_error = [&]() {
    return std::make_exception_ptr(
        ex::MediaSourceReadError({.source_path = watch_url, .debug_info = source_info}));
  };
  if (failure == nullptr) return read_error();
  const std::exception& e = *failure;
  if (is_any<vexo::http::HttpTimeoutError>(e)) {
    return std::make_exception_ptr(
        ex::MediaSourceReadTimeoutError({.source_path = watch_url, .debug_info = source_info}));
  }
  auto result_error = [&] {
    return std::make_exception_ptr(ex::MediaResultOperationError(
        {.task = std::string(FETCH_TASK),
         .next_step = std::string(RETRY_OR_SPEECH_TO_TEXT),
         .debug_info = result_info}));
  };
  if (is_any<yt::YouTubeDataUnparsable, yt::FailedToCreateConsentCookie, yt::TimedTextParseError>(e)) {
    return result_error();
  }
  if (is_any<yt::VideoUnavailable, yt::InvalidVideoId>(e)) {
    return std::make_exception_ptr(
        ex::MediaSourceNotFoundError({.source_path = watch_url, .debug_info = source_info}));
  }
  if (is_any<yt::TranscriptsDisabled>(e)) {
    return std::make_exception_ptr(ex::MediaOperationFailedError(
        {.task = std::string(FETCH_TASK),
         .reason = "the video has no transcripts",
         .next_step = std::string(USE_SPEECH_TO_TEXT),
         .debug_info = result_info}));
  }
  if (is_any<yt::NoTranscriptFound>(e)) {
    return std::make_exception_ptr(ex::MediaOperationFailedError(
        {.task = std::string(FETCH_TASK),
         .reason = "no transcript is available in the selected language",
         .next_step = std::string(kLanguageGoneNextStep),
         .debug_info = result_info}));
  }
  if (is_any<yt::AgeRestricted, yt::VideoUnplayable>(e)) {
    return std::make_exception_ptr(
        ex::MediaSourceAccessDeniedError({.source_path = watch_url, .debug_info = source_info}));
  }
  if (is_response_shape_error(e) && !is_any<vexo::http::HttpError>(e)) return result_error();
  return read_error();
}

}  // namespace vexo_multimodal::modality_converter
