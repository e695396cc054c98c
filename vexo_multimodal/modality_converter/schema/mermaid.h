// Backward-compatible mermaid schema import.
//
// Deprecated: use vexo_multimodal::schema::Mermaid (vexo_multimodal/schema/mermaid.h)
// instead; this path will be removed in 0.4.0.
//
//   vexo_multimodal::modality_converter::schema::mermaid::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/schema/schema.h"

namespace vexo_multimodal::modality_converter::schema::mermaid {

#define VEXO_OLD_PATH_NOTE "Use vexo_multimodal/schema/mermaid.h; removed in 0.4.0."
using Mermaid [[deprecated(VEXO_OLD_PATH_NOTE)]] = vexo_multimodal::schema::Mermaid;
#undef VEXO_OLD_PATH_NOTE

inline constexpr std::array<std::string_view, 1> EXPORTS{"Mermaid"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema.mermaid");
}

}  // namespace vexo_multimodal::modality_converter::schema::mermaid
