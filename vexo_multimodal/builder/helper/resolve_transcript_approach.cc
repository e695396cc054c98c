/*
 * Resolves a transcript approach that names a provider (whisper, gemini, ...) to a canonical
 * approach and the provider it implies, using two tables built once on first use. If the approach
 * is not in the canonical table, it comes back unchanged with the caller's provider. If it is, a
 * caller-given provider wins over the implied one.
 */
#include "vexo_multimodal/builder/helper/resolve_transcript_approach.h"

namespace vexo_multimodal::builder {

using constants::ModalityConverterApproach;

const OrderedTable<ModalityConverterApproach, ModalityConverterApproach>&
LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL() {
  using A = ModalityConverterApproach;
  static const OrderedTable<A, A> table{
      {A::GEMINI, A::LM_BASED}, {A::WHISPER, A::ASR},   {A::PROSA, A::ASR},
      {A::QWEN, A::ASR},        {A::GOOGLE_CLOUD, A::ASR}, {A::SNOWFLAKE, A::ASR},
      {A::YOUTUBE, A::TRANSCRIPT_FETCH}};
  return table;
}

const OrderedTable<ModalityConverterApproach, std::string_view>&
LEGACY_TRANSCRIPT_APPROACH_PROVIDERS() {
  using A = ModalityConverterApproach;
  static const OrderedTable<A, std::string_view> table{
      {A::GEMINI, "gemini"},   {A::WHISPER, "whisper"},           {A::PROSA, "prosa"},
      {A::QWEN, "qwen"},       {A::GOOGLE_CLOUD, "google_cloud"}, {A::SNOWFLAKE, "snowflake"},
      {A::YOUTUBE, "youtube"}};
  return table;
}

ResolvedTranscriptApproach resolve_transcript_approach(const vexo::Value& approach_type,
                                                       const std::optional<std::string>& provider) {
  // A value that is not text never matches, so it falls through unchanged on the next line.
  const auto* canonical = find_entry(LEGACY_TRANSCRIPT_APPROACH_TO_CANONICAL(), approach_type);
  if (!canonical) return {approach_type, provider};
  // A given provider is kept even when it is empty, e.g. ("whisper", "") resolves to (asr, "").
  if (provider) return {vexo::Value(*canonical), provider};
  // Both shown tables list the same seven members, so for a legacy approach this lookup finds its
  // provider, e.g. "whisper" gives (asr, "whisper").
  const auto* implied = find_entry(LEGACY_TRANSCRIPT_APPROACH_PROVIDERS(), approach_type);
  return {vexo::Value(*canonical),
          implied ? std::optional<std::string>(std::string(*implied)) : std::nullopt};
}

}  // namespace vexo_multimodal::builder
