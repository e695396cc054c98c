// Backward-compatible audio transcript schema import.
//
// Deprecated: use vexo_core::AudioTranscript (platform/vexo_core/schema/multimodal.h)
// instead; this path will be removed in 0.4.0.
//
//   vexo_multimodal::modality_converter::schema::audio_transcript::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/schema/schema.h"

namespace vexo_multimodal::modality_converter::schema::audio_transcript {

#define VEXO_OLD_PATH_NOTE "Use platform/vexo_core/schema/multimodal.h; removed in 0.4.0."
using AudioTranscript [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_core::AudioTranscript;
#undef VEXO_OLD_PATH_NOTE

inline constexpr std::array<std::string_view, 1> EXPORTS{"AudioTranscript"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema.audio_transcript");
}

}  // namespace vexo_multimodal::modality_converter::schema::audio_transcript
