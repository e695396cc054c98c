// The layer of converters that fetch a transcript a platform already
// publishes, instead of recognising speech or prompting a language model. It
// adds nothing to BaseAudioToTranscript: a concrete fetcher implements
// `_convert`.
//
//   class MyFetcher : public TranscriptFetchAudioToTranscript { ... _convert ... };
#pragma once

#include <string_view>

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

class TranscriptFetchAudioToTranscript : public BaseAudioToTranscript {
 protected:
  explicit TranscriptFetchAudioToTranscript(std::string_view class_name)
      : BaseAudioToTranscript(class_name) {}
};

}  // namespace vexo_multimodal::modality_converter
