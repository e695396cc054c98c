// What the image-to-text presets fill into the keyword arguments of the
// language-model invoker before building it.
//
//   vexo::Kwargs kwargs = caller_kwargs.value_or(vexo::Kwargs{});   // a copy
//   detail::set_default_retry_config(kwargs, {.timeout = 300, .max_retries = 3});
//   auto invoker = vexo_inference::build_lm_invoker(kwargs);
#pragma once

#include "platform/vexo_core/retry.h"
#include "support/value/value.h"

namespace vexo_multimodal::modality_converter::detail {

// Stores `retry` under config["retry_config"] when that entry is missing or
// not set (null, false, zero, empty), adding an empty "config" mapping when
// there is none; a given setting is never replaced or merged. Throws
// vexo_core::TypeError when "config" is not a mapping.
void set_default_retry_config(vexo::Kwargs& lm_invoker_kwargs, const vexo_core::RetryConfig& retry);

}  // namespace vexo_multimodal::modality_converter::detail
