// Language-model transcription in one include: the presets, the Gemini
// wrapper under its two names and the LM-based transcriber.
//
// Export list, in order: AudioTranscriptPreset, GeminiAudioToText,
// LMBasedGeminiAudioToText, LMBasedAudioToTranscript.
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/lm_based_audio_to_transcript.h"
#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/preset_audio_to_transcript.h"
