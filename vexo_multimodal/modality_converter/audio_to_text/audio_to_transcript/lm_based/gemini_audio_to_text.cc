/*
 * Builds the Gemini-backed language-model transcriber from keyword options. A static options table
 * parses and checks each argument. The constructor then either takes a supplied request processor
 * or builds one from the retry settings, a resolved prompt and a Google LM invoker. Errors from
 * retry parsing, the credential loader and the invoker are turned into ComponentConfigError,
 * naming the parameter at fault and the next step. from_preset and from_lm_components wrap their
 * parts in a fallback processor and go back through from_kwargs.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"

#include <algorithm>
#include <utility>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_core/utils/imports.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/request_processor/fallback_lm_request_processor.h"
#include "support/google/service_account.h"
#include "vexo_multimodal/exceptions/configuration.h"

namespace vexo_multimodal::modality_converter {

using lm_based_audio_to_transcript::Postprocessor;

namespace gemini_audio_to_text {

// Default next-step text for each known parameter; any other name gives an empty view.
std::string_view _next_step_for(std::string_view parameter) {
  if (parameter == "timeout") return "Set timeout to a number of seconds greater than 0, or to None for no limit.";
  if (parameter == "max_retries") return "Set max_retries to 0 or a positive whole number.";
  if (parameter == "credentials_path") return "Provide the path to a readable Google service account JSON file.";
  if (parameter == "credentials_info") return "Provide the complete contents of a Google service account JSON file.";
  if (parameter == "api_key")
    return "Pass either api_key for Google Gen AI, or credentials_path or credentials_info for Vertex AI, not both.";
  return {};
}

// A non-empty next_step wins; an empty one falls back to the default for the parameter, so
// _config_error("timeout") carries the timeout sentence above.
exceptions::ComponentConfigError _config_error(std::string_view parameter, std::string_view next_step) {
  return exceptions::ComponentConfigError(
      {.component = "LMBasedGeminiAudioToText",
       .parameter = std::string(parameter),
       .next_step = std::string(next_step.empty() ? _next_step_for(parameter) : next_step),
       .debug_info = _CONFIGURE_DEBUG_INFO()});
}

// The notice is a function-local static, built on the first call and invoked again on every later
// call.
void _warn_deprecated_string_prompt() {
  static const auto notice =
      vexo_core::deprecated({.deprecated_in = "0.3.36",
                             .removed_in = "0.4.0",
                             .current_version = "0.3.36",
                             .details = "Passing prompt as str is deprecated. Use PromptBuilder instead."})(
          "gemini_audio_to_text._warn_deprecated_string_prompt");
  notice();
}

// Same pattern as the string-prompt notice, with its own static notice object.
void _warn_deprecated_legacy_prompt_args() {
  static const auto notice = vexo_core::deprecated(
      {.deprecated_in = "0.3.36",
       .removed_in = "0.4.0",
       .current_version = "0.3.36",
       .details = "Passing system_prompt/user_prompt directly is deprecated. Use prompt=PromptBuilder instead."})(
      "gemini_audio_to_text._warn_deprecated_legacy_prompt_args");
  notice();
}

}  // namespace gemini_audio_to_text

namespace {

namespace gat = gemini_audio_to_text;
using Options = GeminiAudioToTextOptions;
constexpr std::string_view kClassName = "LMBasedGeminiAudioToText";

// Built once on first use and shared by init_spec and from_kwargs; the three custom entries handle
// values that need more than a plain field assignment.
const vexo::OptionsTable<Options>& table() {
  static const auto t =
      vexo::OptionsTable<Options>(std::string(kClassName))
          .optional("api_key", &Options::api_key)
          .optional("model", &Options::model)
          .custom(vexo::Param{"prompt", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](Options& o, const vexo::Value& v) {
                    // Null resets to the empty alternative, which _resolve_prompt reads as "no
                    // prompt given". A string is stored for the deprecated path, a PromptBuilder
                    // is stored as is, and anything else is rejected.
                    if (v.is_null()) {
                      o.prompt = std::monostate{};
                    } else if (v.is_string()) {
                      o.prompt = v.as_string();
                    } else if (auto b = vexo_inference::PromptBuilder::from_value(v)) {
                      o.prompt = std::move(b);
                    } else {
                      vexo::kwargs_detail::throw_wrong_kind(std::string(kClassName) + ".__init__", "prompt",
                                                            "str or PromptBuilder", v);
                    }
                  })
          .optional("system_prompt", &Options::system_prompt)
          .optional("user_prompt", &Options::user_prompt)
          .optional("max_retries", &Options::max_retries)
          .optional("timeout", &Options::timeout)
          .custom(vexo::Param{"postprocessors", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](Options& o, const vexo::Value& v) {
                    // Null keeps the default postprocessors.
                    if (v.is_null()) return;
                    std::vector<Postprocessor> list;
                    if (v.is_list())
                      for (const vexo::Value& item : v.as_list())
                        if (auto p = Postprocessor::from_value(item)) list.push_back(*p);
                    // Every item must convert. For a three-item list where only two convert, the
                    // sizes 2 and 3 differ and the whole argument is rejected; a non-list value is
                    // also rejected.
                    if (!v.is_list() || list.size() != v.as_list().size())
                      vexo::kwargs_detail::throw_wrong_kind(std::string(kClassName) + ".__init__", "postprocessors",
                                                            "a list of Postprocessor", v);
                    o.postprocessors = std::move(list);
                  })
          .optional("credentials_path", &Options::credentials_path)
          .optional("credentials_info", &Options::credentials_info)
          .optional("project_id", &Options::project_id)
          .optional("location", &Options::location)
          .custom(vexo::Param{"lm_request_processor", vexo::ParamKind::PositionalOrKeyword, true, {}},
                  [](Options& o, const vexo::Value& v) {
                    // Null leaves the processor unset, so processor_of builds one from the other
                    // arguments.
                    if (v.is_null()) return;
                    o.lm_request_processor = vexo_inference::LMRequestProcessor::from_value(v);
                    if (!o.lm_request_processor)
                      throw gat::_config_error("lm_request_processor",
                                               "Pass an LMRequestProcessor, or build the converter with from_preset "
                                               "or from_lm_components.");
                  });
  return t;
}

// Loads the contents once, as the invoker would, so that only this load's
// failures are put down to them.
void check_credentials_info(const vexo::Map& info) {
  // The flags are set inside the handlers and the errors are thrown after the try block. An
  // unusable key gets the default credentials_info step, and a mapping that fails to parse gets
  // the private-key step.
  bool unusable = false, unparsable = false;
  try {
    (void)vexo::google::ServiceAccountKey::from_mapping(info);
  } catch (const vexo::google::CredentialsError&) {
    unusable = true;
  } catch (const vexo::ValueError&) {
    unparsable = true;
  }
  // Raised outside the handlers: no cause.
  if (unusable) throw gat::_config_error("credentials_info");
  if (unparsable) throw gat::_config_error("credentials_info", gat::_PRIVATE_KEY_NEXT_STEP);
}

std::shared_ptr<vexo_inference::BaseLMInvoker> create_google_lm_invoker(const Options& o,
                                                                        const vexo_core::RetryConfig& retry) {
  // These flags, not the caught error, decide which credential parameter a failure is charged to.
  const bool has_path = o.credentials_path.has_value();
  const bool has_info = o.credentials_info.has_value();
  // The invoker is asked to answer in the AudioTranscripts response schema, with analytics output
  // on and automatic upload off.
  vexo_inference::GoogleLMInvokerOptions invoker{.model_name = o.model,
                                                 .api_key = o.api_key,
                                                 .base_url = o.base_url,
                                                 .retry_config = retry,
                                                 .response_schema = AudioTranscripts::response_schema(),
                                                 .output_analytics = true,
                                                 .auto_upload = false,
                                                 .credentials_path = o.credentials_path,
                                                 .credentials_info = o.credentials_info,
                                                 .project_id = o.project_id,
                                                 .location = o.location,
                                                 .vertex_base_url = o.vertex_base_url};
  // An empty parameter after the handlers means the failure could not be charged to any argument,
  // and the original exception is rethrown.
  std::string parameter;
  std::exception_ptr failure;
  try {
    return std::make_shared<vexo_inference::GoogleLMInvoker>(std::move(invoker));
  } catch (const vexo::google::CredentialsError&) {
    failure = std::current_exception();
    if (has_path) parameter = "credentials_path";
    else if (has_info) parameter = "credentials_info";
  } catch (const vexo_core::OSError&) {
    // Only a given path can explain an OS error; otherwise the error is rethrown.
    failure = std::current_exception();
    if (has_path) parameter = "credentials_path";
  } catch (const vexo_core::BaseError&) {
    // Handlers are tried in order, so a BaseError propagates unchanged here and never reaches the
    // ValueError clause below.
    throw;
  } catch (const vexo_core::ValueError&) {
    failure = std::current_exception();
    // A value error is charged to api_key only when an API key and some credentials were both
    // given, the combination the api_key next step forbids.
    if (o.api_key && (has_path || has_info)) parameter = "api_key";
  }
  if (parameter.empty()) std::rethrow_exception(failure);
  // Outside the handlers: no cause, none of the loader's text.
  throw gat::_config_error(parameter,
                           parameter == "api_key" && !gat::_SUPPORTS_CREDENTIALS_INFO
                               ? gat::_API_KEY_WITHOUT_INFO_NEXT_STEP
                               : std::string_view{});
}

// Any rejected retry setting becomes a config error. timeout is reported if it was among the
// rejected names, so with both rejected the error names timeout; otherwise, including an empty
// list, it names max_retries.
vexo_core::RetryConfig retry_settings(const Options& o) {
  std::vector<std::string> rejected;
  try {
    return vexo_core::RetryConfig::from_kwargs({{"max_retries", o.max_retries}, {"timeout", o.timeout}});
  } catch (const vexo_core::RetrySettingsError& e) {
    rejected = e.rejected();
  }
  const bool timeout = std::find(rejected.begin(), rejected.end(), "timeout") != rejected.end();
  throw gat::_config_error(timeout ? "timeout" : "max_retries");
}

// The processor the constructor hands its base: the given one, or one built
// from the older arguments.
vexo_inference::LMRequestProcessorPtr processor_of(const Options& o) {
  // A supplied processor short-circuits everything below, so retry, prompt and credential
  // arguments are then neither checked nor warned about.
  if (o.lm_request_processor) return o.lm_request_processor;
  // Retry settings are checked first, so a bad timeout is reported before any prompt warning or
  // credential error.
  const vexo_core::RetryConfig retry = retry_settings(o);
  auto prompt = LMBasedGeminiAudioToText::_resolve_prompt(o.prompt, o.system_prompt, o.user_prompt);
  // The pre-check runs only when credentials_info is the sole credential source; with a path or an
  // API key, errors come from the invoker instead.
  if (o.credentials_info && !o.api_key && !o.credentials_path) check_credentials_info(*o.credentials_info);
  auto invoker = create_google_lm_invoker(o, retry);
  return std::make_shared<vexo_inference::LMRequestProcessor>(std::move(prompt), std::move(invoker));
}

}  // namespace

// processor_of runs inside the base initializer, so all option errors are thrown before any member
// is set. client is then read from the base's processor.
LMBasedGeminiAudioToText::LMBasedGeminiAudioToText(Options options)
    : LMBasedAudioToTranscript(kClassName, processor_of(options), options.postprocessors),
      model(options.model),
      client(lm_request_processor->lm_invoker) {
  // Runs after construction so that it can read the prompt state the base now holds.
  _set_prompt_attrs(options.system_prompt, options.user_prompt);
}

// Exposes the parameter spec of the same table that from_kwargs uses.
const vexo::KwargsSpec& LMBasedGeminiAudioToText::init_spec() { return table().spec(); }

std::shared_ptr<LMBasedGeminiAudioToText> LMBasedGeminiAudioToText::from_kwargs(const vexo::Kwargs& kwargs) {
  // Kwargs errors from the table are thrown before the constructor is entered.
  return std::make_shared<LMBasedGeminiAudioToText>(table().from_kwargs(kwargs));
}

std::shared_ptr<vexo_inference::PromptBuilder> LMBasedGeminiAudioToText::_resolve_prompt(
    const Options::Prompt& prompt, const std::string& system_prompt, const std::string& user_prompt) {
  // Precedence is a string, then a non-null builder, then the separate system and user prompts. A
  // string becomes the user template with an empty system template and always triggers the
  // string-prompt notice.
  if (const auto* text = std::get_if<std::string>(&prompt)) {
    gat::_warn_deprecated_string_prompt();
    return std::make_shared<vexo_inference::PromptBuilder>(
        vexo_inference::PromptBuilderOptions{.system_template = "", .user_template = *text});
  }
  // A builder alternative holding a null pointer falls through to the legacy prompts.
  if (const auto* builder = std::get_if<std::shared_ptr<vexo_inference::PromptBuilder>>(&prompt); builder && *builder)
    return *builder;
  // The legacy notice fires only when either prompt differs from its default, so leaving both
  // untouched builds silently from the defaults.
  if (system_prompt != gat::DEFAULT_SYSTEM_PROMPT || user_prompt != gat::DEFAULT_USER_PROMPT)
    gat::_warn_deprecated_legacy_prompt_args();
  return std::make_shared<vexo_inference::PromptBuilder>(
      vexo_inference::PromptBuilderOptions{.system_template = system_prompt, .user_template = user_prompt});
}

void LMBasedGeminiAudioToText::_set_prompt_attrs(const std::string& system, const std::string& user) {
  // When a prompt object is held, its templates are mirrored so the exposed strings match what
  // will be sent; otherwise the passed strings are kept.
  if (prompt) {
    system_prompt = prompt->system_template();
    user_prompt = prompt->user_template();
  } else {
    system_prompt = system;
    user_prompt = user;
  }
}

// Returns the fixed next-step text for rejected credentials.
std::string LMBasedGeminiAudioToText::_credentials_rejected_next_step() const {
  return std::string(gat::_CREDENTIALS_REJECTED_NEXT_STEP);
}

std::shared_ptr<LMBasedGeminiAudioToText> LMBasedGeminiAudioToText::from_lm_components(
    std::shared_ptr<vexo_inference::PromptBuilder> prompt_builder,
    std::shared_ptr<vexo_inference::BaseLMInvoker> lm_invoker,
    std::optional<std::vector<vexo_inference::LMRequestProcessorPtr>> fallback_lmrp, const vexo::Kwargs& kwargs) {
  // No fallbacks gives an empty list, so the processor wraps just the primary builder and invoker.
  auto processor = std::make_shared<vexo_inference::FallbackLMRequestProcessor>(
      std::move(prompt_builder), std::move(lm_invoker), fallback_lmrp.value_or(std::vector<vexo_inference::LMRequestProcessorPtr>{}));
  // The processor goes back through from_kwargs via with_processor together with the caller's
  // kwargs, so the same table parsing applies.
  return from_kwargs(lm_based_audio_to_transcript::with_processor(kClassName, kwargs, std::move(processor)));
}

std::shared_ptr<LMBasedGeminiAudioToText> LMBasedGeminiAudioToText::from_preset(
    std::optional<std::string> preset_name, const std::optional<vexo::Kwargs>& lm_invoker_kwargs,
    const std::optional<vexo::Kwargs>& prompt_builder_kwargs, const vexo::Kwargs& kwargs) {
  // The preset supplies the prompt builder and invoker, and no fallback processors are added.
  auto parts = preset_audio_to_transcript::get_preset_audio_to_transcript(preset_name, lm_invoker_kwargs,
                                                                          prompt_builder_kwargs);
  return from_lm_components(std::move(parts.prompt_builder), std::move(parts.lm_invoker), std::nullopt, kwargs);
}

}  // namespace vexo_multimodal::modality_converter
