// What the Qwen3-ASR and Whisper engines share as clients of an
// OpenAI-compatible server: the constructor's first checks, language names to
// ISO 639 codes, and how a failed client call leaves the engine.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/vexo_core/utils/logger.h"

namespace vexo_multimodal::modality_converter::openai_engine_detail {

// ComponentConfigError (parameter "timestamp_granularity") unless
// `granularity` is one of `valid`, then the "openai" package check for
// `backend`. Returns `class_name`, for a base-class initialiser.
std::string_view checked_engine_name(std::string_view class_name, std::string_view backend,
                                     std::string_view granularity,
                                     std::span<const std::string_view> valid);

// The ISO 639 code of a language name, or nullopt for none, an empty name or
// an unknown one (logged at debug level on `logger`).
std::optional<std::string> to_iso(const std::optional<std::string>& lang, vexo_core::Logger& logger);

// Rethrows a failed client call: cancellation untouched, a client API error
// as its library error (no cause), anything else unchanged.
[[noreturn]] void raise_client_failure(std::exception_ptr failure, std::string_view component);

}  // namespace vexo_multimodal::modality_converter::openai_engine_detail
