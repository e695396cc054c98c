// Backward-compatible video caption result schema imports.
//
// Deprecated: this path will be removed in 0.4.0. Use VideoCaptionMetadata,
// VideoSegment and Keyframe from platform/vexo_core/schema/multimodal.h
// (vexo_core) instead.
//
//   vexo_multimodal::schema::video_caption_result::_warn_deprecated_import();
//
// `VideoCaptionResult` is a record derived from vexo_core::VideoCaptionMetadata
// that declares nothing of its own; making one gives its deprecation notice
// (once per process), after this path's.
#pragma once

#include <array>
#include <string_view>

#include "platform/vexo_core/schema/multimodal.h"
#include "support/records/records.h"
#include "vexo_multimodal/schema/deprecated_imports.h"

namespace vexo_multimodal::schema {
namespace detail {

// Backward-compatible alias for VideoCaptionMetadata.
struct VideoCaptionResultRecord
    : vexo::records::Record<VideoCaptionResultRecord, vexo_core::VideoCaptionMetadata> {
  // Gives the deprecation notice of the type.
  VideoCaptionResultRecord();
  static const vexo::records::Schema<VideoCaptionResultRecord>& schema();
};

}  // namespace detail

using VideoCaptionResult [[deprecated(
    "Use vexo_core::VideoCaptionMetadata instead; VideoCaptionResult will be removed in 0.4.0.")]] =
    detail::VideoCaptionResultRecord;

namespace video_caption_result {

VEXO_MM_OLD_VIDEO_RECORD_NAMES(
    "Use the records of platform/vexo_core/schema/multimodal.h; removed in 0.4.0.");
using VideoCaptionResult
    [[deprecated("Use the records of platform/vexo_core/schema/multimodal.h; removed in 0.4.0.")]] =
        detail::VideoCaptionResultRecord;

inline constexpr std::array<std::string_view, 4> EXPORTS{
    "Keyframe", "Segment", "VideoCaptionMetadata", "VideoCaptionResult"};

// Warn that this import path is deprecated.
inline void _warn_deprecated_import() {
  detail::warn_deprecated_import("vexo_multimodal.schema.video_caption_result");
}

}  // namespace video_caption_result
}  // namespace vexo_multimodal::schema
