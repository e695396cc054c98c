// Backward-compatible import path for OpenAI Whisper audio transcription.
//
// Export list, in order: ASRBasedOpenAIAudioToText, OpenAIWhisperAudioToText.
// Forwards to vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h
// (it offers these names once the engines exist).
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/asr.h"
