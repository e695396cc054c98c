/*
 * Turns keyword arguments into a shared language-model invoker of the provider named by the model
 * id. build_lm_invoker checks the top-level keywords and reads output_transformer.
 * build_provider_invoker checks and reads the rest of config and picks the OpenAI chat-completions
 * class or the Google class. build_google maps the Google credential forms onto
 * GoogleLMInvokerOptions. The output transformer is set only after the invoker has been built.
 */
#include "platform/vexo_inference/lm_invoker/build_lm_invoker.h"

#include <filesystem>
#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/lm_invoker/google_lm_invoker.h"
#include "platform/vexo_inference/lm_invoker/openai_chat_completions_lm_invoker.h"
#include "platform/vexo_inference/utils/kwargs.h"
#include "support/google/service_account.h"

namespace vexo_inference {
namespace {

constexpr std::string_view kCallee = "build_lm_invoker";

std::optional<std::string> api_key_of(const vexo::Value* credentials, std::string_view provider) {
  // Absent or null credentials give nullopt, which leaves the choice of key to the invoker; any
  // text is taken as the key as it stands.
  if (!credentials || credentials->is_null()) return std::nullopt;
  if (const auto* s = credentials->if_string()) return *s;
  throw vexo_core::TypeError(fmt::format(
      "build_lm_invoker() credentials for provider '{}' must be an API key (str), not {}",
      provider, credentials->type_name()));
}

bool names_key_file(const std::string& text) {
  std::error_code ec;
  // The non-throwing overload of is_regular_file gives false instead of an exception for an
  // unusable path. For example, "sk-abc" names no file and stays an API key, while "key.json"
  // counts as a key file even when it does not exist.
  return text.ends_with(".json") || std::filesystem::is_regular_file(text, ec);
}

std::shared_ptr<BaseLMInvoker> build_google(const ModelId& id, const vexo::Value* credentials,
                                            GoogleLMInvokerOptions options) {
  options.model_name = id.name.value_or("");
  if (credentials && credentials->is_map()) {
    options.service_account = std::make_shared<vexo::google::ServiceAccountKey>(
        vexo::google::ServiceAccountKey::from_mapping(credentials->as_map()));
  } else if (credentials && credentials->is_string() && names_key_file(credentials->as_string())) {
    options.service_account = std::make_shared<vexo::google::ServiceAccountKey>(
        vexo::google::ServiceAccountKey::from_file(credentials->as_string()));
  } else if (credentials && !credentials->is_null() && !credentials->is_string()) {
    throw vexo_core::TypeError(
        "build_lm_invoker() credentials for provider 'google' must be an API key, a key file "
        "path or a service-account mapping, not " +
        credentials->type_name());
  } else {
    options.api_key = api_key_of(credentials, "google");
  }
  return std::make_shared<GoogleLMInvoker>(std::move(options));
}

}  // namespace

namespace {
// The invoker of the model id's provider.
std::shared_ptr<BaseLMInvoker> build_provider_invoker(const vexo::Kwargs& kwargs,
                                                      const vexo::Map& config);
}  // namespace

std::shared_ptr<BaseLMInvoker> build_lm_invoker(const vexo::Kwargs& kwargs) {
  // Any keyword outside these three is rejected.
  check_kwargs(kCallee, kwargs, {"model_id", "credentials", "config"});
  const vexo::Map config = kwarg_map(kCallee, kwargs, "config");
  // Read before the invoker is built; set_output_transformer gets an empty text when the entry is
  // absent.
  const std::string transformer = kwarg_text(kCallee, config, "output_transformer").value_or("");
  std::shared_ptr<BaseLMInvoker> invoker = build_provider_invoker(kwargs, config);
  invoker->set_output_transformer(transformer);
  return invoker;
}

namespace {
std::shared_ptr<BaseLMInvoker> build_provider_invoker(const vexo::Kwargs& kwargs,
                                                      const vexo::Map& config) {
  const ModelId id = model_id_kwarg(kCallee, kwargs);
  // Config entries are checked against a fixed set; output_transformer is consumed by
  // build_lm_invoker but must still be accepted here.
  for (const auto& entry : config) {
    if (entry.first != "retry_config" && entry.first != "base_url" &&
        entry.first != "default_hyperparameters" && entry.first != "response_schema" &&
        entry.first != "output_analytics" && entry.first != "output_transformer")
      throw vexo_core::TypeError(
          fmt::format("build_lm_invoker() got an unexpected config entry '{}'", entry.first));
  }

  vexo_core::RetryConfig retry;
  if (const vexo::Value* r = config.find("retry_config"); r && !r->is_null())
    retry = vexo_core::RetryConfig::from_value(*r);
  const std::string base_url = kwarg_text(kCallee, config, "base_url").value_or("");
  vexo::Map hyperparameters = kwarg_map(kCallee, config, "default_hyperparameters");
  const vexo::Value* credentials = kwargs.find("credentials");
  ResponseSchemaPtr response_schema;
  if (const vexo::Value* r = config.find("response_schema"); r && !r->is_null()) {
    response_schema = ResponseSchema::from_value(*r);
    // from_value gives null when the value is not a ResponseSchema, and that null becomes a
    // TypeError.
    if (!response_schema)
      throw vexo_core::TypeError("build_lm_invoker() config entry 'response_schema' must be a "
                                 "ResponseSchema, not " + r->type_name());
  }
  bool output_analytics = false;
  if (const vexo::Value* a = config.find("output_analytics"); a && !a->is_null()) {
    if (!a->is_bool())
      throw vexo_core::TypeError("build_lm_invoker() config entry 'output_analytics' must be bool, not " +
                                 a->type_name());
    output_analytics = a->as_bool();
  }

  if (id.provider == ModelProvider::OPENAI || id.provider == ModelProvider::OPENAI_CHAT_COMPLETIONS ||
      id.provider == ModelProvider::OPENAI_COMPATIBLE) {
    // For the OpenAI family a config base_url wins over the one in the model id; for Google only
    // the config base_url is passed.
    return std::make_shared<OpenAIChatCompletionsLMInvoker>(OpenAIChatCompletionsLMInvokerOptions{
        .model_name = id.name.value_or(""),
        .api_key = api_key_of(credentials, id.provider),
        .base_url = !base_url.empty() ? base_url : id.path.value_or(""),
        .provider = id.provider,
        .default_hyperparameters = std::move(hyperparameters),
        .retry_config = retry,
        .response_schema = std::move(response_schema),
        .output_analytics = output_analytics});
  }
  if (id.provider == ModelProvider::GOOGLE) {
    return build_google(id, credentials,
                        {.base_url = base_url,
                         .default_hyperparameters = std::move(hyperparameters),
                         .retry_config = retry,
                         .response_schema = std::move(response_schema),
                         .output_analytics = output_analytics});
  }
  // Any other provider ends here, after all config entries have been checked.
  throw vexo_core::ValueError(fmt::format(
      "Unsupported model provider '{}': this library invokes openai, openai-chat-completions, "
      "openai-compatible and google models.",
      id.provider));
}

}  // namespace

}  // namespace vexo_inference
