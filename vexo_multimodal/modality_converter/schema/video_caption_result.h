// Backward-compatible video caption result schema import.
//
// Deprecated: use vexo_core::Keyframe, vexo_core::VideoSegment and
// vexo_core::VideoCaptionMetadata (platform/vexo_core/schema/multimodal.h)
// instead; this path will be removed in 0.4.0.
//
//   namespace old = vexo_multimodal::modality_converter::schema::video_caption_result;
//   old::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/modality_converter/schema/schema.h"
#include "vexo_multimodal/schema/deprecated_imports.h"

namespace vexo_multimodal::modality_converter::schema::video_caption_result {

VEXO_MM_OLD_VIDEO_RECORD_NAMES(
    "Use the records of platform/vexo_core/schema/multimodal.h; removed in 0.4.0.");

inline constexpr std::array<std::string_view, 3> EXPORTS{"Keyframe", "Segment",
                                                         "VideoCaptionMetadata"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  vexo_multimodal::schema::detail::warn_deprecated_import(
      "vexo_multimodal.modality_converter.schema.video_caption_result");
}

}  // namespace vexo_multimodal::modality_converter::schema::video_caption_result
