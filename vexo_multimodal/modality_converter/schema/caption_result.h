// Backward-compatible caption result schema import.
//
// Deprecated: use vexo_multimodal::schema::CaptionResult (vexo_multimodal/schema/caption_result.h)
// instead; this path will be removed in 0.4.0.
//
//   vexo_multimodal::modality_converter::schema::caption_result::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/schema/schema.h"

namespace vexo_multimodal::modality_converter::schema::caption_result {

#define VEXO_OLD_PATH_NOTE "Use vexo_multimodal/schema/caption_result.h; removed in 0.4.0."
using CaptionResult [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::CaptionResult;
#undef VEXO_OLD_PATH_NOTE

inline constexpr std::array<std::string_view, 1> EXPORTS{"CaptionResult"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema.caption_result");
}

}  // namespace vexo_multimodal::modality_converter::schema::caption_result
