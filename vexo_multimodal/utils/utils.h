// Utility functions of vexo_multimodal, one module (header) each:
//   api_utils               compatibility re-exports of the structured-data
//                           redaction names
//   audio_to_text_utils     audio-source resolution, audio formats
//   converter_result_utils  reading converter results by tag
//   error_utils             keeping errors inside the library's error taxonomy
//   gdrive_utils            Google Drive downloads
//   image_metadata_utils    EXIF and image metadata extraction
//   image_utils             image processing helpers
//   media_utils             media binary retrieval and validation
//   media_profiler          MIME and modality profiling of media bytes
//   preset_utils            model-identifier parsing for presets
//   redaction               reusable redaction of text and structured data
//   safe_logger             the redacting logger
//   s3_utils                Amazon S3 downloads
//   source_utils            media-source resolution and log-safe source labels
//   text_utils              human-readable text helpers
//   time_utils              time and duration helpers
//   video_utils             video processing helpers
// Two further modules live here unexported and are reached only by their full
// paths: gst_utils (GStreamer plug-in path set-up) and _source_errors
// (translation of media-source read failures into library errors).
//
//   #include "vexo_multimodal/utils/text_utils.h"   // one module
//   for (std::string_view name : vexo_multimodal::utils::EXPORTS) ...;
//
// This header includes none of the modules and initialises nothing.
#pragma once

#include <array>
#include <string_view>

namespace vexo_multimodal::utils {

// The exported module names, in order.
inline constexpr std::array<std::string_view, 17> EXPORTS{
    "api_utils",
    "audio_to_text_utils",
    "converter_result_utils",
    "error_utils",
    "gdrive_utils",
    "image_metadata_utils",
    "image_utils",
    "media_utils",
    "media_profiler",
    "preset_utils",
    "redaction",
    "safe_logger",
    "s3_utils",
    "source_utils",
    "text_utils",
    "time_utils",
    "video_utils",
};

}  // namespace vexo_multimodal::utils
