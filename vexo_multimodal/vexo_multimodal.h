// Multimodal components for generative-AI applications: converters that turn
// media of one modality (image, audio, video) into text, and the media
// preprocessing around them.
//
// The builder functions are the entry point for all application code:
// `build_modality_converter` constructs any image, audio or video-to-text
// converter, and `build_media_toolkit` a media preprocessing component (audio
// extractor, video segmenter, keyframe extractor).
//
//   Modality | Converter base   | Media preprocessing
//   ---------+------------------+-----------------------------------------
//   Image    | BaseImageToText  | none
//   Audio    | BaseAudioToText  | AudioExtractionProcessor
//   Video    | BaseVideoToText  | BaseSegmenter, BaseKeyframeExtractor
//
// Sub-packages (each is its own header tree under vexo_multimodal/ and its own
// namespace vexo_multimodal::<name>):
//   builder               factory functions that construct converters and
//                         media-toolkit components (recommended entry point)
//   constants             enumerations, constants and shared configuration values
//   media_toolkit         processors, segmenters and keyframe extractors
//   modality_converter    base classes and concrete converters to text
//   modality_transformer  the modality transformers and their base classes
//   schema                data models and result schemas
//   utils                 utility functions
//
//   for (std::string_view name : vexo_multimodal::EXPORTS) ...;
//
// This header includes no other part of the library and initialises nothing:
// each sub-package is pulled in only by including its own headers and linking
// its own target, so an application that uses only the enumerations links
// nothing but the constants.
#pragma once

#include <array>
#include <string_view>

namespace vexo_multimodal {

// The exported sub-package names, in order.
inline constexpr std::array<std::string_view, 7> EXPORTS{
    "builder", "constants", "media_toolkit", "modality_converter", "modality_transformer",
    "schema",  "utils",
};

}  // namespace vexo_multimodal
