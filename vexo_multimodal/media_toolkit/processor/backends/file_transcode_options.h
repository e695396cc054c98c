// Options of the shared file-to-file transcode recipe of the GStreamer
// processors: how video and audio are treated, and the output constraints.
//
//   FileTranscodeOptions opts{.name = "audio_extractor", .video_mode = "drop",
//                             .audio_mode = "extract", .sample_rate = 16000,
//                             .channels = 1};
//
// Nothing is validated here: the recipe decides what each value means (an
// unknown mode is a pipeline-building error there, not a construction error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vexo_multimodal::media_toolkit {

// "passthrough", "reencode" or "extract" (declaration only; not checked).
using AudioMode = std::string;
// "encode" or "drop" (declaration only; not checked).
using VideoMode = std::string;

struct FileTranscodeOptions {
  std::string name = "transcoder";                  // the pipeline's name
  bool preserve_fps = false;                        // keep the source frame rate
  std::optional<std::int64_t> target_fps{};         // enforced unless preserve_fps
  std::optional<std::pair<double, double>> seek{};  // accurate window, seconds
  VideoMode video_mode = "encode";
  AudioMode audio_mode = "passthrough";
  std::optional<std::int64_t> sample_rate{};        // "extract" only
  std::optional<std::int64_t> channels{};           // "extract" only
  std::optional<std::string> muxer_name{};          // "extract" output element

  friend bool operator==(const FileTranscodeOptions&, const FileTranscodeOptions&) = default;
};

}  // namespace vexo_multimodal::media_toolkit
