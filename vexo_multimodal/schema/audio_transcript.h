// Backward-compatible audio transcript schema import.
//
// Deprecated: this module is deprecated and will be removed in 0.4.0. Use
// vexo_core::AudioTranscript from platform/vexo_core/schema/multimodal.h
// instead.
//
//   vexo_multimodal::schema::audio_transcript::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/schema/deprecated_imports.h"
#include "vexo_multimodal/schema/schema.h"

namespace vexo_multimodal::schema::audio_transcript {

using AudioTranscript
    [[deprecated("Use vexo_core::AudioTranscript (platform/vexo_core/schema/multimodal.h); removed "
                 "in 0.4.0.")]] = vexo_core::AudioTranscript;

inline constexpr std::array<std::string_view, 1> EXPORTS{"AudioTranscript"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  detail::warn_deprecated_import("vexo_multimodal.schema.audio_transcript");
}

}  // namespace vexo_multimodal::schema::audio_transcript
