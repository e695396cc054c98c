// Backward-compatible video caption metadata schema module.
//
// Deprecated: this path will be removed in 0.4.0. Use Keyframe, VideoSegment
// and VideoCaptionMetadata from platform/vexo_core/schema/multimodal.h
// (vexo_core), or vexo_multimodal::schema::Segment, instead.
//
//   vexo_multimodal::schema::video_caption_metadata::_warn_deprecated_import();
#pragma once

#include <array>
#include <string_view>

#include "vexo_multimodal/schema/deprecated_imports.h"
#include "vexo_multimodal/schema/schema.h"

namespace vexo_multimodal::schema::video_caption_metadata {

VEXO_MM_OLD_VIDEO_RECORD_NAMES(
    "Use the records of platform/vexo_core/schema/multimodal.h; removed in 0.4.0.");

inline constexpr std::array<std::string_view, 3> EXPORTS{"Keyframe", "Segment",
                                                         "VideoCaptionMetadata"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  detail::warn_deprecated_import("vexo_multimodal.schema.video_caption_metadata");
}

}  // namespace vexo_multimodal::schema::video_caption_metadata
