// Backward-compatible import path for Gemini audio transcription.
//
// Export list, in order: DEFAULT_SYSTEM_PROMPT, DEFAULT_USER_PROMPT, AudioTranscripts, GeminiAudioToText,
// LMBasedGeminiAudioToText (the prompts in namespace gemini_audio_to_text).
#pragma once

#include "vexo_multimodal/modality_converter/audio_to_text/audio_to_transcript/lm_based/gemini_audio_to_text.h"
