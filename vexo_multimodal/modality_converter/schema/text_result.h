// Backward-compatible text result schema import.
//
// Deprecated: use vexo_multimodal::schema::TextResult (vexo_multimodal/schema/text_result.h)
// instead; this path will be removed in 0.4.0.
//
//   vexo_multimodal::modality_converter::schema::text_result::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/schema/schema.h"

namespace vexo_multimodal::modality_converter::schema::text_result {

#define VEXO_OLD_PATH_NOTE "Use vexo_multimodal/schema/text_result.h; removed in 0.4.0."
using TextResult [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::TextResult;
#undef VEXO_OLD_PATH_NOTE

inline constexpr std::array<std::string_view, 1> EXPORTS{"TextResult"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema.text_result");
}

}  // namespace vexo_multimodal::modality_converter::schema::text_result
