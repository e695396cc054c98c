/*
 * Shared helpers for engines that talk to an OpenAI-compatible server. They cover a
 * constructor-time check that returns the class name for the base-class initialiser, a lenient
 * lookup from language name to ISO code, and the rule for how a failed client call is rethrown.
 */
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/promptable_asr/openai_compatible_engine.h"

#include <algorithm>

#include "platform/vexo_core/concurrency.h"
#include "support/langtag/langtag.h"
#include "vexo_multimodal/exceptions/configuration.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/asr_errors.h"
#include "vexo_multimodal/utils/text_utils.h"

namespace vexo_multimodal::modality_converter::openai_engine_detail {

std::string_view checked_engine_name(std::string_view class_name, std::string_view backend,
                                     std::string_view granularity,
                                     std::span<const std::string_view> valid) {
  // The granularity is checked before the package check, so a bad value reports the configuration
  // error even when the openai package is absent.
  if (std::ranges::find(valid, granularity) == valid.end())
    throw exceptions::ComponentConfigError(
        {.component = std::string(class_name),
         .parameter = "timestamp_granularity",
         .next_step = "Use " + utils::join_with_or(valid) + ".",
         .debug_info = asr_errors::debug_info("configure")});
  asr_errors::require_packages("openai", backend);
  return class_name;
}

std::optional<std::string> to_iso(const std::optional<std::string>& lang, vexo_core::Logger& logger) {
  if (!lang || lang->empty()) return std::nullopt;
  // The langtag package is required only once there is a non-empty name, so an unset language
  // needs no extra package.
  asr_errors::require_packages("langtag", "audio language detection");
  try {
    return vexo::langtag::find_language(*lang);
  } catch (const vexo::langtag::LanguageNotFound&) {
    logger.debug("Failed to convert language '%s' to ISO 639-1 code", *lang);
    return std::nullopt;
  }
}

void raise_client_failure(std::exception_ptr failure, std::string_view component) {
  // Cancellation is rethrown first, so it never reaches the OpenAI error translation.
  if (vexo_core::is_cancellation(failure)) std::rethrow_exception(failure);
  if (std::exception_ptr translated = asr_errors::translate_openai_error(failure, component))
    std::rethrow_exception(translated);
  std::rethrow_exception(failure);
}

}  // namespace vexo_multimodal::modality_converter::openai_engine_detail
