// The one-time notices of the import paths kept for older callers.
//
//   vexo_multimodal::schema::detail::warn_deprecated_import(
//       "vexo_multimodal.modality_converter.schema.caption");
//   // first call in the process: the notices of
//   //   vexo_multimodal.modality_converter.schema,
//   //   vexo_multimodal.modality_converter.schema.caption
//
// Each old path's header offers `_warn_deprecated_import()`, which calls this
// with the path's name. A notice is given only for old paths actually used:
// a module under vexo_multimodal.modality_converter.schema gives the notice
// of that old package first (its header includes the package's); nothing
// else chains. Each notice comes once per process (vexo_core::deprecated),
// deprecated in 0.3.36 and removed in 0.4.0.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Declares, in the namespace of an old video path, the deprecated second
// names of the core video records that the path offers.
#define VEXO_MM_OLD_VIDEO_RECORD_NAMES(note)                           \
  using Keyframe [[deprecated(note)]] = ::vexo_core::Keyframe;         \
  using Segment [[deprecated(note)]] = ::vexo_core::VideoSegment;      \
  using VideoSegment [[deprecated(note)]] = ::vexo_core::VideoSegment; \
  using VideoCaptionMetadata [[deprecated(note)]] = ::vexo_core::VideoCaptionMetadata

namespace vexo_multimodal::schema::detail {

// A marked empty hook named `name` whose notice carries `details`, deprecated
// in 0.3.36 (the current version) and removed in 0.4.0.
std::function<void()> deprecated_hook(std::string name, std::string_view details);

// Throws vexo_core::KeyError for a path that is not an old import path.
void warn_deprecated_import(std::string_view path);

}  // namespace vexo_multimodal::schema::detail
