#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <typeinfo>
#include <utility>

#include "platform/vexo_core/concurrency.h"
#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/exceptions.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "support/http/http.h"
#include "support/pytext/pytext.h"
#include "support/records/validation_error.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/exceptions/media.h"
#include "vexo_multimodal/exceptions/processing.h"
#include "vexo_multimodal/exceptions/source.h"
#include "vexo_multimodal/exceptions/unexpected.h"
#include "vexo_multimodal/utils/audio_to_text_utils.h"
#include "vexo_multimodal/utils/source_utils.h"
#include "vexo_multimodal/utils/time_utils.h"

namespace vexo_multimodal::modality_converter {

using lm_based_audio_to_transcript::Postprocessor;

namespace lm_based_audio_to_transcript {

const Postprocessor& NORMALIZE_TIMESTAMPS() {
  static const Postprocessor p{
      "normalize_transcript_timestamps",
      Postprocessor::Plain([](const Postprocessor::Segments& segments) -> std::optional<Postprocessor::Segments> {
        return utils::normalize_transcript_timestamps(segments);
      })};
  return p;
}

vexo::Map _debug_info(std::string_view stage, std::string_view source_kind, const vexo::Map& details) {
  vexo::Map info{{"operation", stage == "configure" ? "unknown" : "modality_converter.convert"},
                 {"stage", std::string(stage)},
                 {"modality", "audio"},
                 {"source_kind", std::string(source_kind)}};
  for (const auto& [key, value] : details) info.set(key, value);
  return info;
}

bool _is_inline_data(std::string_view source) {
  if (vexo::pytext::ascii_lower(source.substr(0, 5)) == "data:") return true;
  if (vexo::pytext::length(source) > _MAX_PATH_LENGTH) return true;
  std::size_t start = 0;
  while (start <= source.size()) {
    const std::size_t end = source.find_first_of("/\\", start);
    const std::string_view piece = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (vexo::pytext::length(piece) > _MAX_NAME_LENGTH) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

vexo::Kwargs with_processor(std::string_view class_name, const vexo::Kwargs& kwargs,
                            vexo_inference::LMRequestProcessorPtr processor) {
  if (kwargs.contains("lm_request_processor"))
    throw vexo_core::TypeError(std::string(class_name) +
                               ".__init__() got multiple values for argument 'lm_request_processor'");
  vexo::Kwargs all = kwargs;
  all.set("lm_request_processor", vexo_inference::LMRequestProcessor::to_value(std::move(processor)));
  return all;
}

}  // namespace lm_based_audio_to_transcript

namespace {

namespace lb = lm_based_audio_to_transcript;
namespace ex = exceptions;
using vexo_core::AudioTranscript;
using Segments = std::vector<AudioTranscript>;

constexpr std::string_view kClassName = "LMBasedAudioToTranscript";
constexpr std::string_view kCredentialsRejectedNextStep = "Check the model provider's API key and try again.";

// "^[A-Za-z][A-Za-z0-9+.-]*://"
bool starts_with_url_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  std::size_t i = 1;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '.' || text[i] == '-'))
    ++i;
  return text.substr(i, 3) == "://";
}

// The text after the last "/".
std::string final_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The mapping of prompt variables, sorted names as ['a', 'b'].
std::string key_list(const vexo::Map& context) {
  std::vector<std::string> keys;
  for (const auto& entry : context) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", " : "") + vexo::pytext::repr_str(keys[i]);
  return out + "]";
}

const vexo::OptionsTable<std::pair<vexo_inference::LMRequestProcessorPtr, std::optional<std::vector<Postprocessor>>>>&
table() {
  using Options = std::pair<vexo_inference::LMRequestProcessorPtr, std::optional<std::vector<Postprocessor>>>;
  static const auto t =
      vexo::OptionsTable<Options>(std::string(kClassName))
          .custom(vexo::Param{"lm_request_processor", vexo::ParamKind::PositionalOrKeyword, false, {}},
                  [](Options& o, const vexo::Value& v) {
                    // Anything but a processor becomes null: the constructor names it.
                    o.first = vexo_inference::LMRequestProcessor::from_value(v);
                  })
          .custom(vexo::Param{"postprocessors", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](Options& o, const vexo::Value& v) {
                    if (v.is_null()) return;
                    if (!v.is_list())
                      vexo::kwargs_detail::throw_wrong_kind(std::string(kClassName) + ".__init__",
                                                            "postprocessors", "list", v);
                    std::vector<Postprocessor> list;
                    for (const vexo::Value& item : v.as_list()) {
                      auto p = Postprocessor::from_value(item);
                      if (!p)
                        vexo::kwargs_detail::throw_wrong_kind(std::string(kClassName) + ".__init__",
                                                              "postprocessors", "a list of Postprocessor", item);
                      list.push_back(*p);
                    }
                    o.second = std::move(list);
                  });
  return t;
}

template <class E>
[[noreturn]] void raise_with_cause(E error, std::exception_ptr cause) {
  vexo::raise_from(std::move(error), std::move(cause));
}

}  // namespace

vexo::Value lm_based_audio_to_transcript::Postprocessor::to_value(std::shared_ptr<Postprocessor> p) {
  return vexo::Value::object(std::move(p), "Postprocessor");
}

std::shared_ptr<Postprocessor> lm_based_audio_to_transcript::Postprocessor::from_value(const vexo::Value& v) { return v.object_as<Postprocessor>(); }

LMBasedAudioToTranscript::LMBasedAudioToTranscript(vexo_inference::LMRequestProcessorPtr lm_request_processor_in,
                                                   std::optional<std::vector<Postprocessor>> postprocessors_in)
    : LMBasedAudioToTranscript(kClassName, std::move(lm_request_processor_in), std::move(postprocessors_in)) {}

namespace {
// A post-processor that cannot run (`fault` says why): ComponentConfigError
// of `class_name` at `stage` ("configure" when handed in, "process" when run).
[[noreturn]] void raise_postprocessor_error(const Postprocessor& step, std::string_view class_name,
                                            std::string_view stage, std::string_view fault) {
  throw ex::ComponentConfigError({.component = std::string(class_name),
                                  .parameter = "postprocessors",
                                  .next_step = "Post-processor " + vexo::pytext::repr_str(step.name) + " " +
                                               std::string(fault),
                                  .debug_info = lb::_debug_info(stage)});
}

// Refuses a post-processor whose call is empty.
void require_function(const Postprocessor& step, std::string_view class_name, std::string_view stage) {
  if (std::visit([](const auto& call) { return static_cast<bool>(call); }, step.call)) return;
  raise_postprocessor_error(step, class_name, stage, "has no function: give it a plain or an awaitable one.");
}

// `processor` itself; a null one raises ComponentConfigError for `class_name`
// at `stage` ("configure" when handed in, "process" when a call finds the
// public member emptied).
const vexo_inference::LMRequestProcessorPtr& required_processor(
    const vexo_inference::LMRequestProcessorPtr& processor, std::string_view class_name,
    std::string_view stage) {
  if (processor) return processor;
  throw ex::ComponentConfigError(
      {.component = std::string(class_name),
       .parameter = "lm_request_processor",
       .next_step = "Pass an LMRequestProcessor, or build the converter with from_preset or from_lm_components.",
       .debug_info = lb::_debug_info(stage)});
}

// Checked before the bases are built, so a failed construction leaves nothing.
std::string_view checked_class_name(std::string_view class_name,
                                    const vexo_inference::LMRequestProcessorPtr& processor,
                                    const std::optional<std::vector<Postprocessor>>& postprocessors) {
  required_processor(processor, class_name, "configure");
  if (postprocessors)
    for (const Postprocessor& step : *postprocessors) require_function(step, class_name, "configure");
  return class_name;
}
}  // namespace

LMBasedAudioToTranscript::LMBasedAudioToTranscript(std::string_view class_name,
                                                   vexo_inference::LMRequestProcessorPtr lm_request_processor_in,
                                                   std::optional<std::vector<Postprocessor>> postprocessors_in)
    : BaseAudioToTranscript(checked_class_name(class_name, lm_request_processor_in, postprocessors_in)),
      lm_request_processor(std::move(lm_request_processor_in)),
      prompt(lm_request_processor->prompt_builder),
      postprocessors(postprocessors_in ? std::move(*postprocessors_in)
                                       : std::vector<Postprocessor>{lb::NORMALIZE_TIMESTAMPS()}) {}

const vexo::KwargsSpec& LMBasedAudioToTranscript::init_spec() { return table().spec(); }

std::shared_ptr<LMBasedAudioToTranscript> LMBasedAudioToTranscript::from_kwargs(const vexo::Kwargs& kwargs) {
  auto options = table().from_kwargs(kwargs);
  return std::make_shared<LMBasedAudioToTranscript>(std::move(options.first), std::move(options.second));
}

std::shared_ptr<LMBasedAudioToTranscript> LMBasedAudioToTranscript::from_preset(
    std::optional<std::string> preset_name, const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs, const vexo::Kwargs& kwargs) {
  auto parts = preset_audio_to_transcript::get_preset_audio_to_transcript(preset_name, lm_invoker_kwargs,
                                                                          prompt_builder_kwargs);
  return from_lm_components(std::move(parts.prompt_builder), std::move(parts.lm_invoker), kwargs);
}

std::shared_ptr<LMBasedAudioToTranscript> LMBasedAudioToTranscript::from_lm_components(
    std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder,
    std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker, const vexo::Kwargs& kwargs) {
  auto processor = std::make_shared<vexo_inference::LMRequestProcessor>(std::move(prompt_builder),
                                                                        std::move(lm_invoker));
  return from_kwargs(lb::with_processor(kClassName, kwargs, std::move(processor)));
}

void LMBasedAudioToTranscript::set_prompt_context(const vexo::Value& prompt_context) {
  if (!prompt_context.is_null() && !prompt_context.is_map())
    throw ex::ComponentConfigError({.component = class_name(),
                                    .parameter = "prompt_context",
                                    .next_step = "Pass a dict that maps prompt variable names to values.",
                                    .debug_info = lb::_debug_info("configure")});
  _prompt_context = prompt_context.is_null() ? vexo::Map{} : prompt_context.as_map();
}

void LMBasedAudioToTranscript::set_prompt(std::shared_ptr<const vexo_inference::PromptBuilder> builder) {
  if (!builder) throw vexo_core::TypeError("set_prompt() needs a PromptBuilder");
  const vexo_inference::LMRequestProcessorPtr processor =
      required_processor(lm_request_processor, class_name(), "configure");
  // The processor holds mutable builders; a copy keeps the caller's own.
  prompt = std::make_shared<vexo_inference::PromptBuilder>(*builder);
  processor->prompt_builder = prompt;
}

std::vector<std::string> LMBasedAudioToTranscript::_missing_prompt_values(const vexo::Map& prompt_context) const {
  std::vector<std::string> missing;
  const auto builder = lm_request_processor ? lm_request_processor->prompt_builder : nullptr;
  if (!builder) return missing;
  for (const std::string& key : builder->prompt_key_set())  // sorted
    if (!builder->key_defaults().contains(key) && !prompt_context.contains(key)) missing.push_back(key);
  return missing;
}

bool LMBasedAudioToTranscript::_google_invoker_without_credentials() const {
  if (!lm_request_processor) return false;
  const auto google = std::dynamic_pointer_cast<vexo_inference::GoogleLMInvoker>(lm_request_processor->lm_invoker);
  if (!google) return false;
  const vexo::Map params = google->client_params();
  return !vexo::truthy(params.get("api_key", nullptr)) && !vexo::truthy(params.get("vertexai", nullptr));
}

std::string LMBasedAudioToTranscript::_credentials_rejected_next_step() const {
  return std::string(kCredentialsRejectedNextStep);
}

std::exception_ptr LMBasedAudioToTranscript::_translate_invoker_error(const std::exception_ptr& error) const {
  const vexo::Map info = lb::_debug_info("provider_call", "attachment");
  const std::string task(lb::_TRANSCRIPTION_TASK);
  auto config = [&](std::string parameter, std::string next_step) {
    return std::make_exception_ptr(ex::ComponentConfigError(
        {.component = class_name(), .parameter = std::move(parameter), .next_step = std::move(next_step), .debug_info = info}));
  };
  auto failed = [&](std::string_view reason, std::string_view next_step) {
    return std::make_exception_ptr(ex::MediaOperationFailedError(
        {.task = task, .reason = std::string(reason), .next_step = std::string(next_step), .debug_info = info}));
  };
  std::string error_type = "UnknownError";
  try {
    std::rethrow_exception(error);
  } catch (const vexo_inference::ProviderAuthError&) {
    return config("api_key", _credentials_rejected_next_step());
  } catch (const vexo_inference::ModelNotFoundError&) {
    return config("model", std::string(lb::_MODEL_NOT_FOUND_NEXT_STEP));
  } catch (const vexo_inference::APITimeoutError&) {
    return std::make_exception_ptr(ex::MediaOperationTimeoutError({.task = task,
                                                                   .reason = std::string(lb::_TIMEOUT_REASON),
                                                                   .next_step = std::string(lb::_TIMEOUT_NEXT_STEP),
                                                                   .debug_info = info}));
  } catch (const vexo_inference::ProviderRateLimitError&) {
    return failed("the model provider is rate-limiting requests", "Wait and try again later.");
  } catch (const vexo_inference::ProviderOverloadedError&) {
    return failed("the model provider is overloaded", "Wait and try again later.");
  } catch (const vexo_inference::ProviderInternalError&) {
    return failed("the model provider returned an internal error", "Try again later.");
  } catch (const vexo_inference::APIConnectionError&) {
    return failed("the model provider could not be reached", "Check the network connection, then try again.");
  } catch (const vexo_inference::ContextOverflowError&) {
    return failed("the audio is too long for the model", "Use shorter audio, or a model that accepts longer input.");
  } catch (const vexo_inference::ProviderInvalidArgsError&) {
    return failed("the model provider rejected the request",
                  "Check the audio and the converter's model settings, then try again.");
  } catch (const vexo_inference::InvokerRuntimeError& e) {
    error_type = e.type_name();
    const std::exception* cause = vexo::std_exception(e.cause());
    const bool unusable = dynamic_cast<const vexo::records::ValidationError*>(cause) ||
                          dynamic_cast<const vexo::IndexError*>(cause) ||
                          dynamic_cast<const vexo_inference::JSONDecodeError*>(cause);
    if (unusable)
      return std::make_exception_ptr(ex::MediaResultOperationError(
          {.task = task, .next_step = std::string(lb::_NO_RESULT_NEXT_STEP), .debug_info = info}));
    if (cause && typeid(*cause) == typeid(vexo::ValueError) && _google_invoker_without_credentials())
      return config(std::string(lb::_CREDENTIALS_MISSING_PARAMETER), std::string(lb::_CREDENTIALS_MISSING_NEXT_STEP));
  } catch (const std::exception& e) {
    error_type = vexo::exception_type_name(e);
  } catch (...) {
  }
  return std::make_exception_ptr(ex::MediaUnexpectedOperationError({.error_type = error_type,
                                                                    .detail = std::string(lb::_INVOKER_FAILED_DETAIL),
                                                                    .component = class_name(),
                                                                    .next_step = std::string(lb::_INVOKER_FAILED_NEXT_STEP),
                                                                    .debug_info = info}));
}

Segments LMBasedAudioToTranscript::_validate_transcripts(const vexo::Value& structured_output, bool blocked) {
  const vexo::Map info = lb::_debug_info("result", "attachment");
  const std::string task(lb::_TRANSCRIPTION_TASK);
  vexo::Value segments;
  if (structured_output.is_map()) {
    segments = structured_output.as_map().get("audio_transcripts", nullptr);
  } else if (auto record = AudioTranscripts::from_value(structured_output)) {
    vexo::List list;
    for (const auto& s : record->audio_transcripts) list.push_back(vexo::records::to_value(s));
    segments = std::move(list);
  }
  if (!segments.is_list() || segments.as_list().empty())
    throw ex::MediaResultOperationError(
        {.task = task,
         .next_step = std::string(blocked ? lb::_BLOCKED_NEXT_STEP : lb::_NO_RESULT_NEXT_STEP),
         .debug_info = info});
  Segments out;
  out.reserve(segments.as_list().size());
  std::exception_ptr invalid;
  try {
    for (const vexo::Value& item : segments.as_list()) {
      if (auto given = vexo::records::record_cast<AudioTranscript>(item))
        out.push_back(*given);
      else
        out.push_back(AudioTranscript::model_validate(item));
    }
  } catch (const vexo::records::ValidationError&) {
    invalid = std::current_exception();
  }
  if (invalid)
    raise_with_cause(ex::MediaResultOperationError(
                         {.task = task, .next_step = std::string(lb::_BAD_SEGMENTS_NEXT_STEP), .debug_info = info}),
                     invalid);
  return out;
}

Segments LMBasedAudioToTranscript::_extract_audio_transcripts(const vexo_inference::LMOutput& response) const {
  const vexo::Value reason = response.finish_details.get("finish_reason", nullptr);
  const bool blocked =
      reason.is_string() && std::find(lb::_BLOCKED_FINISH_REASONS.begin(), lb::_BLOCKED_FINISH_REASONS.end(),
                                      reason.as_string()) != lb::_BLOCKED_FINISH_REASONS.end();
  return _validate_transcripts(response.structured_output, blocked);
}

asio::awaitable<vexo_inference::AttachmentPtr> LMBasedAudioToTranscript::_resolve_audio_attachment(
    vexo::Value audio_source) const {
  const std::string read_stage = "source_read";
  if (audio_source.is_bytes()) {
    _logger->debug("Audio source identified as bytes.");
    const std::size_t size = audio_source.as_bytes().size();
    auto sniff = vexo_core::asyncify([](vexo::Bytes data) { return vexo_inference::Attachment::from_bytes(std::move(data)); });
    auto pending = sniff(audio_source.as_bytes());
    vexo_inference::AttachmentPtr attachment = co_await std::move(pending);
    if (attachment->mime_type.starts_with("audio/") || attachment->mime_type.starts_with("video/"))
      co_return attachment;
    throw ex::MediaInputUnsupportedError(
        {.mime_type = attachment->mime_type,
         .supported_mime_types = {std::string(_supported_mime_types[0]), std::string(_supported_mime_types[1])},
         .debug_info = lb::_debug_info("sniff", "bytes", {{"size_bytes", static_cast<std::int64_t>(size)}})});
  }
  const std::string source = audio_source.as_string();
  const vexo::Map string_read = lb::_debug_info(read_stage, "string");

  if (utils::is_youtube_url(source)) {
    _logger->debug("Audio source identified as YouTube URL: " + utils::describe_source_for_log(source));
    // A URL without a scheme is taken as https.
    std::string url = source;
    while (!url.empty() && url.back() == '\n') url.pop_back();
    if (!starts_with_url_scheme(url)) url = "https://" + url;
    std::exception_ptr failure;
    try {
      co_return co_await vexo_inference::Attachment::from_url_async(std::move(url));
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      std::rethrow_exception(failure);
    } catch (const vexo::http::HttpTimeoutError&) {
      raise_with_cause(ex::MediaSourceReadTimeoutError(
                           {.source_path = std::string(lb::_YOUTUBE_SOURCE_LABEL), .debug_info = string_read}),
                       failure);
    } catch (const vexo::http::HttpError&) {
      raise_with_cause(
          ex::MediaSourceReadError({.source_path = std::string(lb::_YOUTUBE_SOURCE_LABEL), .debug_info = string_read}),
          failure);
    }
  }

  std::error_code ec;
  const auto status = std::filesystem::status(source, ec);
  if (!ec && std::filesystem::is_regular_file(status)) {
    _logger->debug("Audio source identified as local file: " + utils::describe_source_for_log(source));
    std::exception_ptr failure;
    try {
      auto read = vexo_core::asyncify([](std::string path) { return vexo_inference::Attachment::from_path(path); });
      auto pending = read(source);
      co_return co_await std::move(pending);
    } catch (...) {
      failure = std::current_exception();
    }
    const ex::MediaSourceNotFoundError::Options options{.source_path = final_component(source),
                                                         .debug_info = string_read};
    try {
      std::rethrow_exception(failure);
    } catch (const vexo_core::PermissionError&) {
      raise_with_cause(ex::MediaSourceAccessDeniedError(options), failure);
    } catch (const vexo_core::FileNotFoundError&) {
      raise_with_cause(ex::MediaSourceNotFoundError(options), failure);
    } catch (const vexo_core::OSError&) {
      raise_with_cause(ex::MediaSourceReadError(options), failure);
    }
  }
  if (lb::_is_inline_data(source))
    throw ex::MediaInputUnsupportedError({.input_kind = "base64",
                                          .supported_input_kinds = {"bytes", "path"},
                                          .debug_info = lb::_debug_info("validate", "string")});
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(source, ec));
  if (exists || starts_with_url_scheme(source))
    throw ex::MediaInputInvalidError({.valid_input = std::string(lb::_VALID_AUDIO_SOURCES),
                                      .debug_info = lb::_debug_info("validate", "string")});
  std::string_view trimmed = source;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
  throw ex::MediaSourceNotFoundError({.source_path = final_component(trimmed), .debug_info = string_read});
}

asio::awaitable<vexo_inference::LMOutput> LMBasedAudioToTranscript::_invoke_transcription(
    vexo_inference::AttachmentPtr attachment, vexo::Kwargs options) {
  const vexo::Map validate = lb::_debug_info("validate", "attachment");
  const vexo::Value per_call = options.get("prompt_context", nullptr);
  if (!per_call.is_null() && !per_call.is_map())
    throw ex::MediaOperationConfigError({.component = class_name(),
                                         .parameter = "a prompt_context dict",
                                         .next_step = std::string(lb::_PROMPT_CONTEXT_NEXT_STEP),
                                         .debug_info = validate});
  const vexo::Map prompt_context =
      per_call.is_map() && !per_call.as_map().empty() ? per_call.as_map() : _prompt_context;
  for (const auto& entry : prompt_context)
    if (std::find(lb::_RESERVED_PROCESS_ARGS.begin(), lb::_RESERVED_PROCESS_ARGS.end(), entry.first) !=
        lb::_RESERVED_PROCESS_ARGS.end())
      throw ex::MediaOperationConfigError({.component = class_name(),
                                           .parameter = "a prompt_context without reserved keys",
                                           .next_step = std::string(lb::_RESERVED_KEYS_NEXT_STEP),
                                           .debug_info = validate});
  _logger->debug("Invoking LM for transcription via LMRequestProcessor. prompt_context_keys=" +
                 key_list(prompt_context));

  vexo_inference::ProcessOptions process_options;
  process_options.extra_contents = {std::move(attachment)};
  process_options.event_emitter = options.get("event_emitter", nullptr);
  const vexo_inference::LMRequestProcessorPtr processor =
      required_processor(lm_request_processor, class_name(), "process");
  std::exception_ptr failure;
  try {
    co_return co_await processor->process(prompt_context, std::move(process_options));
  } catch (...) {
    failure = std::current_exception();
  }
  bool missing_values = false;
  try {
    std::rethrow_exception(failure);
  } catch (const vexo_core::BaseError&) {
    throw;  // the same object, nothing added
  } catch (const vexo_core::TimeoutError&) {
    raise_with_cause(ex::MediaOperationTimeoutError({.task = std::string(lb::_TRANSCRIPTION_TASK),
                                                     .reason = std::string(lb::_TIMEOUT_REASON),
                                                     .next_step = std::string(lb::_TIMEOUT_NEXT_STEP),
                                                     .debug_info = lb::_debug_info("provider_call", "attachment")}),
                     failure);
  } catch (const vexo_core::ValueError&) {
    missing_values = true;
  }
  const std::vector<std::string> missing = missing_values ? _missing_prompt_values(prompt_context)
                                                          : std::vector<std::string>{};
  if (missing.empty()) std::rethrow_exception(failure);
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  // Raised outside the handler: no cause, no context.
  throw ex::MediaOperationConfigError(
      {.component = class_name(),
       .parameter = missing.size() > 1 ? "values for the prompt variables " + names
                                       : "a value for the prompt variable " + names,
       .next_step = std::string(lb::_MISSING_PROMPT_VALUES_NEXT_STEPS[missing.size() > 1 ? 1 : 0]),
       .debug_info = validate});
}

asio::awaitable<BaseAudioToText::Segments> LMBasedAudioToTranscript::_convert(vexo::Value audio_source,
                                                                               vexo::Kwargs options) {
  // The member is public: a processor emptied since construction is refused
  // before the source is read.
  required_processor(lm_request_processor, class_name(), "process");
  _logger->debug("Starting LM-based audio transcription. audio_source=" +
                 (audio_source.is_bytes() ? utils::describe_source_for_log(audio_source.as_bytes())
                                          : utils::describe_source_for_log(audio_source.as_string())));
  vexo_inference::AttachmentPtr attachment = co_await _resolve_audio_attachment(std::move(audio_source));
  const vexo_inference::LMOutput reply = co_await _invoke_transcription(std::move(attachment), std::move(options));
  Segments segments = _extract_audio_transcripts(reply);
  const auto steps = postprocessors;
  for (const Postprocessor& step : steps) {
    // The list is public: a step put there after construction is checked here.
    require_function(step, class_name(), "process");
    std::optional<Segments> result;
    if (const auto* plain = std::get_if<Postprocessor::Plain>(&step.call)) {
      result = (*plain)(segments);
    } else {
      auto pending = std::get<Postprocessor::Awaitable>(step.call)(segments);
      if (!pending.valid())
        raise_postprocessor_error(step, class_name(), "process",
                                  "returned an empty awaitable: return the awaitable of a coroutine.");
      result = co_await std::move(pending);
    }
    if (!result) {
      _logger->warning("Postprocessor " + vexo::pytext::repr_str(step.name) +
                       " returned None but was expected to return transcripts; keeping the previous output "
                       "unchanged.");
      continue;
    }
    segments = std::move(*result);
  }
  _logger->debug("LM-based audio transcription completed. transcripts_count=" + std::to_string(segments.size()));
  co_return segments;
}

}  // namespace vexo_multimodal::modality_converter
