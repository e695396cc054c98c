/*
 * Fills a default retry setting into the keyword arguments that configure a language-model
 * invoker, creating the nested "config" mapping when it is absent.
 */
#include "vexo_multimodal/modality_converter/image_to_text/preset_invoker_defaults.h"

#include <string>

#include "platform/vexo_core/exceptions.h"

namespace vexo_multimodal::modality_converter::detail {

void set_default_retry_config(vexo::Kwargs& lm_invoker_kwargs,
                              const vexo_core::RetryConfig& retry) {
  // find gives null when the key is absent, which is the case that gets a new mapping below.
  const vexo::Value* given_config = lm_invoker_kwargs.find("config");
  if (given_config && !given_config->is_map()) {
    throw vexo_core::TypeError(
        "The 'config' of the language-model invoker must be a mapping, not " +
        given_config->type_name() + ".");
  }
  if (!given_config) lm_invoker_kwargs.set("config", vexo::Map{});
  // Bound by reference, so the default lands inside the kwargs' own mapping; the insertion above
  // guarantees at() finds the key.
  vexo::Map& config = lm_invoker_kwargs.at("config").as_map();
  if (!vexo_core::RetryConfig::is_set(config.get("retry_config", nullptr))) {
    config.set("retry_config", vexo_core::RetryConfig::to_value(retry));
  }
}

}  // namespace vexo_multimodal::modality_converter::detail
