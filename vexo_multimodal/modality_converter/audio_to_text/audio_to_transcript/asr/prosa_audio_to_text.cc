/*
 * Transcribes audio through a job-based HTTP speech-to-text service. The source is resolved to
 * inline base64 audio (from bytes, a file path or base64 text, limited by its decoded duration) or
 * to an https URL. It is submitted as a job, which is then polled every polling_interval seconds
 * until it finishes or max_wait_time passes. _request is the single HTTP path: it maps transport
 * failures to library errors and returns the status with the JSON body, or null when the body is
 * not JSON. _submit_stt_request and _query_stt_result interpret those statuses, and
 * _result_to_audio_transcript turns a finished job's items into segments sorted by channel and
 * start time.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cmath>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_core/utils/logger_manager.h"
#include "support/duration/duration.h"
#include "support/http/http.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "support/value/value_json.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"

#ifndef VEXO_MM_PROSA_STT_BASE_URL
// The default endpoint can be replaced at build time by defining this macro.
#define VEXO_MM_PROSA_STT_BASE_URL "https://api.prosa.ai/v2/speech/stt"
#endif

namespace vexo_multimodal::modality_converter {

namespace prosa_audio_to_text {
const std::string DEFAULT_PROSA_STT_BASE_URL = VEXO_MM_PROSA_STT_BASE_URL;
}  // namespace prosa_audio_to_text

namespace {

namespace pc = prosa_audio_to_text;
namespace ae = asr_errors;
using exceptions::ComponentConfigError;
using exceptions::MediaOperationTimeoutError;
using exceptions::MediaProfilingError;
using vexo::Map;
using vexo::Value;

constexpr std::string_view kClassName = "ASRBasedProsaAudioToText";
// The cap on reply bodies: 64 << 20 = 67,108,864 bytes.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

// Built once. polling_interval and max_wait_time are taken as raw Values, defaulting to a default
// Options' values, so that the constructor does all range checking.
const vexo::OptionsTable<ProsaAudioToTextOptions>& table() {
  using O = ProsaAudioToTextOptions;
  static const auto t =
      vexo::OptionsTable<O>(std::string(kClassName))
          .custom({"api_key"}, [](O& o, const Value& v) { o.api_key = v; })
          .optional("base_url", &O::base_url)
          .optional("url", &O::url)
          .optional("model", &O::model)
          .custom({"polling_interval", vexo::ParamKind::PositionalOrKeyword, true, O{}.polling_interval},
                  [](O& o, const Value& v) { o.polling_interval = v; })
          .custom({"max_wait_time", vexo::ParamKind::PositionalOrKeyword, true, O{}.max_wait_time},
                  [](O& o, const Value& v) { o.max_wait_time = v; });
  return t;
}

// The notice object is created once; each call with url set invokes it again.
void warn_deprecated_url_parameter() {
  static const auto hook = vexo_core::deprecated({.deprecated_in = "0.3.36",
                                                  .removed_in = "0.4.0",
                                                  .current_version = "0.3.36",
                                                  .details = "Parameter 'url' is deprecated. Use 'base_url' instead."})(
      "_warn_deprecated_url_parameter");
  hook();
}

// Debug info carrying the HTTP status code, attached to every status-based error below.
Map status_context(long status) {
  return ae::debug_info("provider_call", "unknown", nullptr,
                        {.details = Map{{"status_code", Value(static_cast<std::int64_t>(status))}}});
}

ComponentConfigError max_wait_time_error(const std::string& component) {
  return ComponentConfigError({.component = component,
                               .parameter = "max_wait_time",
                               .next_step = "Use a number of seconds greater than 0, or None for no limit.",
                               .debug_info = ae::debug_info("configure")});
}

// max_wait_time as a duration (none: no limit); NaN and negatives, which a
// later assignment may have left, are refused.
std::optional<std::chrono::milliseconds> wait_limit(const std::string& component, std::optional<double> seconds) {
  // An unset max_wait_time means polling without a deadline.
  if (!seconds) return std::nullopt;
  const std::optional<std::chrono::milliseconds> limit = vexo::duration::from_seconds(*seconds);
  if (!limit) throw max_wait_time_error(component);
  return limit;
}

ComponentConfigError api_key_error(const std::string& component, std::string_view next_step, Map info) {
  return ComponentConfigError(
      {.component = component, .parameter = "api_key", .next_step = std::string(next_step), .debug_info = info});
}

// Python's truth value of a JSON member.
bool truthy(const Value* v) {
  // A missing member counts as false, so a job_id of 0, "", [] or {} counts as absent.
  if (v == nullptr || v->is_null()) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->is_number()) return v->as_number() != 0;
  if (v->is_string()) return !v->as_string().empty();
  if (v->is_list()) return !v->as_list().empty();
  if (v->is_map()) return !v->as_map().empty();
  return true;
}

// Booleans compare as 1 and 0, so a channel of true equals channel 1 when sorting and grouping.
bool is_numeric(const Value& v) { return v.is_bool() || v.is_number(); }
double numeric(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1.0 : 0.0) : v.as_number(); }

// Python's == and < of the JSON values that sort keys and texts can hold.
bool py_eq(const Value& a, const Value& b) {
  if (is_numeric(a) && is_numeric(b)) return numeric(a) == numeric(b);
  return a == b;
}

bool py_lt(const Value& a, const Value& b) {
  if (is_numeric(a) && is_numeric(b)) return numeric(a) < numeric(b);
  if (a.is_string() && b.is_string()) return a.as_string() < b.as_string();
  // Mixed kinds, such as a string against a number, throw TypeError. _process_audio_transcription
  // reports that as an invalid result.
  throw vexo_core::TypeError("'<' not supported between these values");
}

bool is_json_content_type(std::optional<std::string_view> header) {
  if (!header) return false;
  // Drops parameters after ';', trims and lowercases. For example, "Application/Problem+JSON;
  // charset=utf-8" becomes "application/problem+json" and is accepted through the +json suffix
  // rule.
  std::string type(vexo::pytext::strip(header->substr(0, header->find(';'))));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json" ||
         (type.rfind("application/", 0) == 0 && type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0);
}

// The duration for the inline limit, from every frame the audio decodes to.
// Audio that does not decode is refused as the library error naming it (M4A
// by name), audio without samples as the bad input it is.
double decoded_duration(const vexo::Bytes& audio, const std::string& source_kind) {
  double duration = 0;
  // The decode failure is kept as an exception_ptr, so it can be attached as the cause after the
  // catch block has ended.
  std::exception_ptr decode_failure;
  try {
    duration = utils::get_audio_duration(audio);
  } catch (const utils::SoundFileError&) {
    decode_failure = std::current_exception();
  }
  if (decode_failure) {
    // Bytes recognised as M4A raise that specific error with the decode failure as its cause. Any
    // other undecodable audio raises a profiling error that records the byte size.
    if (std::exception_ptr m4a = ae::m4a_error(audio, decode_failure, ae::M4A_CONVERT_NEXT_STEP)) {
      try {
        std::rethrow_exception(m4a);
      } catch (vexo_core::Exception& error) {
        error.set_cause(decode_failure);
        throw;
      }
    }
    vexo_core::raise_from(
        MediaProfilingError({.debug_info = ae::debug_info(
                                 "decode", source_kind, nullptr,
                                 {.details = Map{{"size_bytes", Value(static_cast<std::int64_t>(audio.data.size()))}}})}),
        decode_failure);
  }
  // A zero-length decode is refused as audio without samples rather than passing the duration
  // check.
  if (duration <= 0) utils::raise_audio_without_samples();
  return duration;
}

}  // namespace

ASRBasedProsaAudioToText::ASRBasedProsaAudioToText(Options options)
    : ASRBasedProsaAudioToText(kClassName, std::move(options)) {}

ASRBasedProsaAudioToText::ASRBasedProsaAudioToText(std::string_view class_name, Options options)
    // The notice comes first, so that it is given even when construction fails.
    : ASRBasedAudioToTranscript(((options.url ? warn_deprecated_url_parameter() : void()), class_name)),
      timing_(std::move(options.timing)) {
  api_key = std::move(options.api_key);
  // A non-empty base_url wins over url, and empty strings are skipped. When both are absent or
  // empty, the built-in default is used.
  if (options.base_url && !options.base_url->empty()) {
    url = *options.base_url;
  } else if (options.url && !options.url->empty()) {
    url = *options.url;
  } else {
    url = pc::DEFAULT_PROSA_STT_BASE_URL;
  }
  model = std::move(options.model);
  set_polling_interval(options.polling_interval);
  const Value& wait = options.max_wait_time;
  if (!wait.is_null()) {
    // max_wait_time must be a number greater than 0. NaN fails because !(NaN > 0) is true.
    if (!wait.is_number() || !(wait.as_number() > 0)) throw max_wait_time_error(this->class_name());
    max_wait_time = wait.as_number();
  }
  logger = vexo_core::LoggerManager().get_logger(this->class_name());
}

const vexo::KwargsSpec& ASRBasedProsaAudioToText::init_spec() { return table().spec(); }

std::unique_ptr<ASRBasedProsaAudioToText> ASRBasedProsaAudioToText::from_kwargs(const vexo::Kwargs& kwargs) {
  return std::make_unique<ASRBasedProsaAudioToText>(table().from_kwargs(kwargs));
}

void ASRBasedProsaAudioToText::set_polling_interval(const Value& value) {
  // Only integers and booleans are accepted (true reads as 1), so a float such as 2.0 is refused.
  // Values below MIN_POLLING_INTERVAL are refused too.
  const bool whole = value.is_int() || value.is_bool();
  const std::int64_t seconds = value.is_int() ? value.as_int() : value.is_bool() ? value.as_bool() : 0;
  if (!whole || seconds < pc::MIN_POLLING_INTERVAL) {
    throw ComponentConfigError({.component = class_name(),
                                .parameter = "polling_interval",
                                .next_step = "Use a whole number of seconds, " +
                                             std::to_string(pc::MIN_POLLING_INTERVAL) + " or more.",
                                .debug_info = ae::debug_info("configure")});
  }
  _polling_interval = seconds;
}

// Bytes are handled first. A string is tried as a file path, then as base64 audio, then as an
// https URL; anything else raises unresolved source. URL sources skip the duration check because
// the audio is never downloaded here.
asio::awaitable<BaseAudioToText::Segments> ASRBasedProsaAudioToText::_convert(Value audio_source, vexo::Kwargs) {
  auto measure = vexo_core::asyncify(&decoded_duration);
  auto encode = vexo_core::asyncify(&utils::encode_file_to_base64);
  if (audio_source.is_bytes()) {
    const vexo::Bytes& bytes = audio_source.as_bytes();
    logger->debug("Converting audio source: %s", utils::describe_source_for_log(bytes));
    logger->debug("Audio source is bytes data.");
    const double duration = co_await measure(bytes, std::string("bytes"));
    // Inline audio longer than MAX_BASE64_AUDIO_DURATION is refused before any encoding or
    // request.
    _check_inline_duration(duration, "bytes");
    std::string encoded = co_await encode(bytes);
    co_return co_await _process_audio_transcription(std::move(encoded), std::nullopt);
  }

  const std::string source = audio_source.as_string();
  const std::string label = utils::describe_source_for_log(source);
  logger->debug("Converting audio source: %s", label);
  if (utils::MaybeAudio file = co_await utils::get_audio_from_file_path_async(source)) {
    logger->debug("Audio source is a valid audio file path: %s", label);
    _check_inline_duration(co_await measure(*file, std::string("string")), "string");
    std::string encoded = co_await encode(*file);
    co_return co_await _process_audio_transcription(std::move(encoded), std::nullopt);
  }
  if (utils::MaybeAudio decoded = co_await utils::get_audio_from_base64_async(source)) {
    logger->debug("Audio source is a valid base64 encoded audio string: %s", label);
    _check_inline_duration(co_await measure(*decoded, std::string("string")), "string");
    // A base64 source is sent as given, without re-encoding the decoded bytes.
    co_return co_await _process_audio_transcription(source, std::nullopt);
  }
  if (_is_valid_url(source)) {
    logger->debug("Audio source is a URL: %s", label);
    co_return co_await _process_audio_transcription(std::nullopt, source);
  }
  ae::raise_unresolved_source(source, pc::_VALID_SOURCE);
}

asio::awaitable<BaseAudioToText::Segments> ASRBasedProsaAudioToText::_process_audio_transcription(
    std::optional<std::string> audio_base64, std::optional<std::string> audio_url) {
  // The key is checked per request, not at construction. A missing, non-string or whitespace-only
  // key fails on the first conversion, before anything is submitted.
  if (!api_key.is_string() || vexo::pytext::strip(api_key.as_string()).empty()) {
    throw api_key_error(class_name(), "Pass the Prosa API key.", ae::debug_info("validate"));
  }
  const std::optional<double> wait = max_wait_time;
  // max_wait_time is validated again here because it is a public field that may have been
  // reassigned after construction.
  const std::optional<std::chrono::milliseconds> limit = wait_limit(class_name(), wait);
  const bool inline_audio = audio_base64 && !audio_base64->empty();
  logger->debug("Submitting transcription request: %s",
                utils::describe_source_for_log(inline_audio ? *audio_base64 : audio_url.value_or("")));
  Value job = co_await _submit_stt_request(audio_base64, audio_url);
  const Value job_id = job.as_map().at("job_id");
  logger->debug("Transcription job submitted: %s", vexo::str(job_id));

  // The clock and sleep from timing_ can be injected; by default the clock is steady_clock in
  // seconds.
  std::function<double()> clock = timing_.clock;
  if (!clock) {
    clock = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
  // For example, a limit of 30000 ms gives a deadline of clock() + 30.0.
  const std::optional<double> deadline =
      limit ? std::optional<double>(clock() + static_cast<double>(limit->count()) / 1000.0) : std::nullopt;
  Value result;
  while (true) {
    logger->debug("Polling transcription result for job ID: %s", vexo::str(job_id));
    result = co_await _query_stt_result(job_id);
    if (!result.is_null()) {
      logger->debug("Received transcription result for job ID: %s", vexo::str(job_id));
      break;
    }
    // The deadline is checked only after a poll comes back empty, so at least one poll always
    // happens. The total wait can exceed the limit by up to one polling interval plus a request.
    if (deadline && clock() >= *deadline) {
      throw MediaOperationTimeoutError({.task = std::string(ae::TRANSCRIPTION_TASK),
                                        .reason = fmt::format("the Prosa job did not finish within max_wait_time "
                                                              "({:g} seconds)",
                                                              *wait),
                                        .next_step = "Try again later, or increase max_wait_time.",
                                        .debug_info = ae::debug_info("provider_call")});
    }
    // At least MIN_POLLING_INTERVAL, so always a duration.
    const std::chrono::milliseconds pause =
        vexo::duration::from_seconds(static_cast<double>(polling_interval())).value();
    // An injected sleep replaces the asio timer, so polling can be driven without real waiting.
    if (timing_.sleep) {
      co_await timing_.sleep(pause);
    } else {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  // Library errors pass through unchanged. Validation, type and lookup errors from malformed
  // results become an invalid-result error with the original as its cause.
  try {
    co_return _result_to_audio_transcript(result);
  } catch (const vexo_core::BaseError&) {
    throw;
  } catch (const vexo::records::ValidationError&) {
    throw ae::invalid_result(ae::RETRY_OR_CONTACT, std::current_exception());
  } catch (const vexo_core::TypeError&) {
    throw ae::invalid_result(ae::RETRY_OR_CONTACT, std::current_exception());
  } catch (const vexo_core::LookupError&) {
    throw ae::invalid_result(ae::RETRY_OR_CONTACT, std::current_exception());
  }
}

asio::awaitable<std::pair<long, Value>> ASRBasedProsaAudioToText::_request(std::string method, std::string request_url,
                                                                           std::optional<Value> json_body) {
  auto executor = co_await asio::this_coro::executor;
  // A fresh client is made for each request, with cookies and redirects off, a per-request timeout
  // and a cap on the reply size.
  vexo::http::ClientOptions client_options{.cookies = false};
  vexo::http::Client client(executor, client_options);
  vexo::http::Request request{.method = method == "post" ? "POST" : "GET",
                              .url = std::move(request_url),
                              .headers = {{"x-api-key", api_key.as_string()}},
                              .timeout = std::chrono::seconds(pc::REQUEST_TIMEOUT),
                              .follow_redirects = false,
                              .max_body_size = kMaxReplyBytes};
  if (json_body) {
    request.body = vexo::dump_json(*json_body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  vexo::http::Response response;
  // The failure is captured and rethrown outside the catch, so raise_from can chain it. A timeout
  // is told apart from other HTTP errors.
  std::exception_ptr failure;
  try {
    response = co_await client.fetch(std::move(request));
  } catch (const vexo::http::HttpError&) {
    failure = std::current_exception();
  }
  if (failure) {
    const Map context = ae::debug_info("provider_call", "unknown", nullptr, {.provider_error = failure});
    try {
      std::rethrow_exception(failure);
    } catch (const vexo::http::HttpTimeoutError&) {
      vexo_core::raise_from(
          MediaOperationTimeoutError({.task = std::string(ae::TRANSCRIPTION_TASK),
                                      .reason = "the transcription service did not respond within " +
                                                std::to_string(pc::REQUEST_TIMEOUT) + " seconds",
                                      .next_step = "Try again later.",
                                      .debug_info = context}),
          failure);
    } catch (const vexo::http::HttpError&) {
      vexo_core::raise_from(ae::operation_failed("the transcription service could not be reached",
                                                 "Check the network connection and base_url, then try again.", context),
                            failure);
    }
  }
  // The body stays null when the content type is not JSON, the body is empty, or the parse fails.
  // Callers treat null as an unusable reply.
  Value body;
  if (is_json_content_type(response.header("Content-Type")) && !response.body.empty()) {
    try {
      body = vexo::parse_json(response.body);
    } catch (const std::exception&) {
      body = Value();
    }
  }
  co_return std::pair<long, Value>(response.status, std::move(body));
}

asio::awaitable<Value> ASRBasedProsaAudioToText::_submit_stt_request(std::optional<std::string> audio_base64,
                                                                     std::optional<std::string> audio_url) {
  Map audio;
  // Non-empty base64 goes as data; otherwise the URL goes as uri, and null if there is none.
  if (audio_base64 && !audio_base64->empty()) {
    audio.set("data", Value(*audio_base64));
  } else {
    audio.set("uri", audio_url ? Value(*audio_url) : Value());
  }
  Map config{{"model", Value(model)}, {"wait", Value(false)}, {"auto_punctuation", Value(true)}};
  Value body(Map{{"config", Value(std::move(config))}, {"request", Value(std::move(audio))}});
  auto [status, reply] = co_await _request("post", url, std::move(body));
  const Map context = status_context(status);
  // Statuses are checked in this order: 401/403 as a key problem, any other 4xx as a rejection,
  // then a null body, then a 5xx or a missing or falsy job_id.
  if (status == 401 || status == 403) throw api_key_error(class_name(), pc::_API_KEY_NEXT_STEP, context);
  if (status >= 400 && status < 500) {
    throw ae::operation_failed("the transcription service rejected the request",
                               "Check the audio and the converter's model, then try again.", context);
  }
  if (reply.is_null()) {
    throw ae::operation_failed("the transcription service returned an invalid response", "Try again later.", context);
  }
  if (status >= 400 || !reply.is_map() || !truthy(reply.as_map().find("job_id"))) {
    throw ae::operation_failed("the transcription service did not accept the request", "Try again later.", context);
  }
  co_return reply;
}

asio::awaitable<Value> ASRBasedProsaAudioToText::_query_stt_result(Value job_id) {
  // The job id is stringified and URL-encoded as one path segment.
  auto [status, reply] = co_await _request("get", url + "/" + vexo::http::url_encode_segment(vexo::str(job_id)),
                                           std::nullopt);
  const Map context = status_context(status);
  if (status == 401 || status == 403) throw api_key_error(class_name(), pc::_API_KEY_NEXT_STEP, context);
  // Any non-200 status or non-JSON reply ends the whole conversion; a poll is never retried.
  if (status != 200 || reply.is_null()) {
    throw ae::operation_failed("the transcription result could not be retrieved", "Try again later.", context);
  }
  const Value* job_status = reply.is_map() ? reply.as_map().find("status") : nullptr;
  if (job_status == nullptr) throw ae::invalid_result("Try again later.");
  // Only the exact string "complete" returns the reply. Other statuses are lowercased and matched
  // against the failure list. Anything else returns null, which means the job is still running.
  if (job_status->is_string() && job_status->as_string() == "complete") co_return reply;
  std::string lowered = vexo::str(*job_status);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(pc::_FAILED_JOB_STATUSES.begin(), pc::_FAILED_JOB_STATUSES.end(), lowered) !=
      pc::_FAILED_JOB_STATUSES.end()) {
    throw ae::operation_failed("the transcription job failed", "Check the audio, then try again.", context);
  }
  co_return Value();
}

BaseAudioToText::Segments ASRBasedProsaAudioToText::_result_to_audio_transcript(const Value& result) const {
  const Value* inner = result.is_map() ? result.as_map().find("result") : nullptr;
  const Value* data = inner && inner->is_map() ? inner->as_map().find("data") : nullptr;
  if (data == nullptr || !data->is_list()) throw ae::invalid_result();

  struct Item {
    const Map* map;
    Value channel, start;
  };
  std::vector<Item> items;
  for (const Value& v : data->as_list()) {
    if (!v.is_map()) throw vexo_core::TypeError("a result item is not an object");
    const Map& m = v.as_map();
    // An item without a channel defaults to -1, and one without time_start defaults to 0.
    items.push_back({&m, m.get("channel", Value(std::int64_t{-1})), m.get("time_start", Value(std::int64_t{0}))});
  }
  // The stable sort keeps the reply order among items with equal channel and start.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (!py_eq(a.channel, b.channel)) return py_lt(a.channel, b.channel);
    if (!py_eq(a.start, b.start)) return py_lt(a.start, b.start);
    return false;
  });

  // Each channel's transcripts are joined with single spaces in sorted order. A non-text
  // transcript met while joining throws TypeError.
  std::vector<std::pair<Value, Value>> combined;  // channel -> text, first-seen order
  for (const Item& item : items) {
    Value transcript = item.map->get("transcript", Value(std::string()));
    auto it = std::find_if(combined.begin(), combined.end(), [&](const auto& e) { return py_eq(e.first, item.channel); });
    if (it == combined.end()) {
      combined.emplace_back(item.channel, std::move(transcript));
    } else {
      if (!it->second.is_string() || !transcript.is_string()) {
        throw vexo_core::TypeError("a transcript is not text");
      }
      it->second = Value(it->second.as_string() + " " + transcript.as_string());
    }
  }
  // A channel whose joined text equals an earlier channel's is dropped. For example, channels 0
  // and 1 both reading "hi there" leave only channel 0's items.
  std::vector<Value> unique_channels, current_unique_combined_texts;
  for (const auto& [channel, text] : combined) {
    bool repeated = std::any_of(current_unique_combined_texts.begin(), current_unique_combined_texts.end(),
                                [&](const Value& t) { return py_eq(t, text); });
    if (repeated) continue;
    unique_channels.push_back(channel);
    current_unique_combined_texts.push_back(text);
  }

  Segments segments;
  // Each item of a kept channel becomes its own segment, in sorted order, with time_end defaulting
  // to 0 and no language.
  for (const Item& item : items) {
    bool kept = std::any_of(unique_channels.begin(), unique_channels.end(),
                            [&](const Value& c) { return py_eq(c, item.channel); });
    if (!kept) continue;
    Map record{{"text", item.map->get("transcript", Value(std::string()))},
               {"start_time", item.start},
               {"end_time", item.map->get("time_end", Value(std::int64_t{0}))},
               {"lang_id", Value()}};
    segments.push_back(vexo_core::AudioTranscript::model_validate(Value(std::move(record))));
  }
  return segments;
}

// Only https URLs with a host are accepted; a split that raises ValueError counts as invalid.
bool ASRBasedProsaAudioToText::_is_valid_url(std::string_view audio_source) const {
  try {
    auto parts = vexo::pytext::urlsplit(audio_source);
    return parts.scheme == "https" && !parts.netloc.empty();
  } catch (const vexo_core::ValueError&) {
    return false;
  }
}

void ASRBasedProsaAudioToText::_check_inline_duration(double duration, std::string_view source_kind) const {
  // The limit is inclusive. The message rounds the length up to a tenth: 60.04 s becomes
  // ceil(600.4)/10 = 60.1.
  if (duration <= pc::MAX_BASE64_AUDIO_DURATION) return;
  const double shown = std::ceil(duration * 10) / 10;
  throw ae::operation_failed(
      fmt::format("the audio is {:g} seconds long, over the {}-second limit for audio sent directly to Prosa", shown,
                  pc::MAX_BASE64_AUDIO_DURATION),
      fmt::format("Use audio of {} seconds or less, or pass an https URL to the audio.", pc::MAX_BASE64_AUDIO_DURATION),
      ae::debug_info("validate", source_kind, nullptr,
                     {.details = Map{{"duration_seconds", Value(duration)}}}));
}

}  // namespace vexo_multimodal::modality_converter
