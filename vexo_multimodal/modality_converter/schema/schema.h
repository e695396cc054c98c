// Backward-compatible modality converter schema exports.
//
// Deprecated: include vexo_multimodal/schema/schema.h and use the names of
// vexo_multimodal::schema instead; this path will be removed in 0.4.0.
//
//   vexo_multimodal::modality_converter::schema::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/schema/schema.h"

namespace vexo_multimodal::modality_converter::schema {

#define VEXO_OLD_PATH_NOTE \
  "Use vexo_multimodal::schema (vexo_multimodal/schema/schema.h); removed in 0.4.0."
using AudioTranscript [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::AudioTranscript;
using Caption [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::Caption;
using TextResult [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::TextResult;
using VideoCaptionMetadata [[deprecated(VEXO_OLD_PATH_NOTE)]] =
    vexo_multimodal::schema::VideoCaptionMetadata;
using Segment [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::Segment;
using Keyframe [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::Keyframe;
#undef VEXO_OLD_PATH_NOTE

inline constexpr std::array<std::string_view, 6> EXPORTS{
    "AudioTranscript", "Caption", "TextResult", "VideoCaptionMetadata", "Segment", "Keyframe"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema");
}

}  // namespace vexo_multimodal::modality_converter::schema
