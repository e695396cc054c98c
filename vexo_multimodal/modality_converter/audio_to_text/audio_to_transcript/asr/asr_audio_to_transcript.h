// The common base of the speech engines: converters that send the audio to a
// dedicated speech-to-text service. It adds nothing to BaseAudioToTranscript.
//
//   class MyEngine : public ASRBasedAudioToTranscript {
//    public:
//     MyEngine() : ASRBasedAudioToTranscript("MyEngine") {}
//    protected:
//     asio::awaitable<Segments> _convert(vexo::Value audio_source, vexo::Kwargs options) override {
//       vexo::Bytes audio = co_await utils::resolve_audio_source_async(audio_source);
//       ...
//     }
//   };
#pragma once

#include <string_view>

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/audio_to_transcript.h"

namespace vexo_multimodal::modality_converter {

class ASRBasedAudioToTranscript : public BaseAudioToTranscript {
 protected:
  explicit ASRBasedAudioToTranscript(std::string_view class_name)
      : BaseAudioToTranscript(class_name) {}
};

}  // namespace vexo_multimodal::modality_converter
