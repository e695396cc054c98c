// The audio extraction family: processors that turn the audio track of a video
// attachment into an audio attachment. The family validates its own input:
// every item must be an Attachment with a MIME type; audio attachments pass
// without further checks, other items must be videos with bytes.
//
//   auto extractor = BackendSelectableProcessor::build<AudioExtractionProcessor>();
//   MediaValue audio = co_await extractor->process(video);
//
// Errors: MediaInputInvalidError (not an Attachment, no MIME type, empty
// bytes), MediaInputUnsupportedError (a type other than audio or video), with
// the diagnostic context operation "media_toolkit.process", stage "validate",
// modality "video"; errors of the backend pass unchanged.
#pragma once

#include <string>
#include <vector>

#include "vexo_multimodal/media_toolkit/processor/backend_selectable_processor.h"

namespace vexo_multimodal::media_toolkit {

class AudioExtractionProcessor : public BackendSelectableProcessor {
 public:
  // The patterns of the family: every video type.
  static const std::vector<std::string>& SUPPORTED_MIMETYPES();
  static constexpr const char* OPERATION_NAME = "audio extraction";

  // Checks every item (all before the first suspension), then awaits
  // `_process` with the input as given.
  asio::awaitable<MediaValue> process(MediaValue input, vexo::Kwargs kwargs = {}) override;

 protected:
  AudioExtractionProcessor() {}
  // The text form of the backend key, for diagnostics.
  virtual std::string backend_name() const = 0;
};

inline constexpr const char* AUDIO_EXTRACTION_PROCESSOR_MODULE =
    "vexo_multimodal.media_toolkit.processor.audio_extraction_processor.base";

namespace audio_extraction_processor {
// Defines the family and its GStreamer backend in `registry`.
void register_classes(MediaToolkitRegistry& registry);
}  // namespace audio_extraction_processor

}  // namespace vexo_multimodal::media_toolkit
