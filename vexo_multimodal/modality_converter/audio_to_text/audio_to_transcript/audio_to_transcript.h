// The common base of every converter that turns audio into timed transcript
// segments, whatever the approach (speech engine, language model, fetched
// transcript). It adds nothing to BaseAudioToText.
#pragma once

#include <string_view>

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_text.h"

namespace vexo_multimodal::modality_converter {

class BaseAudioToTranscript : public BaseAudioToText {
 protected:
  explicit BaseAudioToTranscript(std::string_view class_name) : BaseAudioToText(class_name) {}
};

}  // namespace vexo_multimodal::modality_converter
