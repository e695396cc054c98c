// The older provider-named transcription approaches (whisper, gemini, ...)
// and what they mean today: a canonical approach (lm_based, asr,
// transcript_fetch) and the provider they imply; and the providers used when
// nothing names one.
//
//   auto [approach, provider] = resolve_transcript_approach("whisper");
//   // approach == ModalityConverterApproach::ASR, provider == "whisper"
//   resolve_transcript_approach(ModalityConverterApproach::ASR);   // (asr, none)
//
// The tables are built once and never change; lookups compare by equality,
// so a member and its text find the same entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/value/value.h"
#include "vexo_multimodal/constants.h"

namespace vexo_multimodal::builder {

// An ordered table of a module: its entries in declaration order.
template <class K, class V>
using OrderedTable = std::vector<std::pair<K, V>>;

// The value filed under `key` (a member, its text or any value), or null.
template <class K, class V, class Key>
const V* find_entry(const OrderedTable<K, V>& table, const Key& key) {
  for (const auto& [k, v] : table) {
    if constexpr (std::is_same_v<Key, vexo::Value>) {
      const std::string* text = key.if_string();
      if (text && k == *text) return &v;
    } else {
      if (k == key) return &v;
    }
  }
  return nullptr;
}

// Legacy approach -> canonical approach, and legacy approach -> provider.
const OrderedTable<constants::ModalityConverterApproach, constants::ModalityConverterApproach>&
LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL();
const OrderedTable<constants::ModalityConverterApproach, std::string_view>&
LEGACY_TRANSCRIPT_APPROACH_PROVIDERS();
// The same object under its older name.
inline const OrderedTable<constants::ModalityConverterApproach, std::string_view>&
LEGACY_TRANSCRIPT_APPROACH_PROVIDER_PRESETS() {
  return LEGACY_TRANSCRIPT_APPROACH_PROVIDERS();
}

inline constexpr std::string_view DEFAULT_ASR_PROVIDER = "qwen";
inline constexpr std::string_view DEFAULT_LM_PROVIDER = "default";
inline constexpr std::string_view DEFAULT_TRANSCRIPT_FETCH_PROVIDER = "youtube";
inline constexpr std::string_view DEFAULT_ASR_PROVIDER_PRESET = DEFAULT_ASR_PROVIDER;
inline constexpr std::string_view DEFAULT_LM_PROVIDER_PRESET = DEFAULT_LM_PROVIDER;
inline constexpr std::string_view DEFAULT_TRANSCRIPT_FETCH_PROVIDER_PRESET =
    DEFAULT_TRANSCRIPT_FETCH_PROVIDER;

struct ResolvedTranscriptApproach {
  // The canonical approach, or the requested one when it is no legacy
  // approach (a member's text, or the value as given).
  vexo::Value resolved_approach;
  // `provider` when given (an empty text counts), else the provider the
  // legacy approach implies; none for a canonical approach.
  std::optional<std::string> legacy_provider;
};

ResolvedTranscriptApproach resolve_transcript_approach(
    const vexo::Value& approach_type, const std::optional<std::string>& provider = std::nullopt);

}  // namespace vexo_multimodal::builder
