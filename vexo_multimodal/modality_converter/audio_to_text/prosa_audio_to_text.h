// Backward-compatible import path for Prosa audio transcription.
//
// Export list, in order: ASRBasedProsaAudioToText, ProsaAudioToText.
// Forwards to vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr/prosa_audio_to_text.h"
