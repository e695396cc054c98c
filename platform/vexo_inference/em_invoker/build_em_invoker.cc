#include "platform/vexo_inference/em_invoker/build_em_invoker.h"

#include <fmt/format.h>

#include "platform/vexo_core/exceptions.h"
#include "platform/vexo_inference/em_invoker/openai_em_invoker.h"
#include "platform/vexo_inference/em_invoker/twelvelabs_em_invoker.h"
#include "platform/vexo_inference/utils/kwargs.h"

namespace vexo_inference {
namespace {

constexpr std::string_view kCallee = "build_em_invoker";

}  // namespace

std::shared_ptr<BaseEMInvoker> build_em_invoker(const vexo::Kwargs& kwargs) {
  check_kwargs(kCallee, kwargs, {"model_id", "credentials", "config"});
  const vexo::Map config = kwarg_map(kCallee, kwargs, "config");
  for (const auto& entry : config) {
    if (entry.first != "retry_config" && entry.first != "base_url")
      throw vexo_core::TypeError(
          fmt::format("build_em_invoker() got an unexpected config entry '{}'", entry.first));
  }
  const ModelId id = model_id_kwarg(kCallee, kwargs);
  vexo_core::RetryConfig retry;
  if (const vexo::Value* r = config.find("retry_config"); r && vexo_core::RetryConfig::is_set(*r))
    retry = vexo_core::RetryConfig::from_value(*r);
  const std::string base_url = kwarg_text(kCallee, config, "base_url").value_or("");
  const std::optional<std::string> api_key = kwarg_text(kCallee, kwargs, "credentials");

  if (id.provider == ModelProvider::TWELVELABS) {
    return std::make_shared<TwelveLabsEMInvoker>(TwelveLabsEMInvokerOptions{
        .model_name = id.name.value_or(""),
        .api_key = api_key,
        .base_url = base_url,
        .retry_config = retry});
  }
  if (id.provider == ModelProvider::OPENAI || id.provider == ModelProvider::OPENAI_COMPATIBLE) {
    return std::make_shared<OpenAIEMInvoker>(OpenAIEMInvokerOptions{
        .model_name = id.name.value_or(""),
        .api_key = api_key,
        .base_url = !base_url.empty() ? base_url : id.path.value_or(""),
        .provider = id.provider,
        .retry_config = retry});
  }
  throw vexo_core::ValueError(fmt::format(
      "Unsupported embedding model provider '{}': this library embeds with twelvelabs, openai "
      "and openai-compatible models.",
      id.provider));
}

}  // namespace vexo_inference
